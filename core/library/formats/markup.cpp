#include "core/library/formats/markup.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <mutex>

namespace tomelin::library {
namespace {

void ignoreErrors(void*, const char*, ...) {}
void ignoreStructuredErrors(void*, xmlErrorPtr) {}

void prepareParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // Error handlers are per thread in libxml2; books are full of small mistakes nobody needs to see.
  xmlSetGenericErrorFunc(nullptr, ignoreErrors);
  xmlSetStructuredErrorFunc(nullptr, ignoreStructuredErrors);
}

int clampedSize(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

void collectText(const xmlNode* node, std::string& out) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content) out += reinterpret_cast<const char*>(child->content);
    } else if (child->type == XML_ELEMENT_NODE) {
      collectText(child, out);
    }
  }
}

void collectDescendants(const xmlNode* node, std::string_view name, std::vector<xmlNode*>& out) {
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (localName(child) == name) out.push_back(child);
    collectDescendants(child, name, out);
  }
}

xmlNode* findDescendant(const xmlNode* node, std::string_view name) {
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (localName(child) == name) return child;
    if (xmlNode* found = findDescendant(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

void XmlDocFree::operator()(xmlDoc* doc) const {
  if (doc) xmlFreeDoc(doc);
}

XmlDocument parseXml(std::string_view text) {
  prepareParser();
  return XmlDocument(xmlReadMemory(text.data(), clampedSize(text), nullptr, nullptr,
                                   XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                       XML_PARSE_NOCDATA | XML_PARSE_COMPACT));
}

XmlDocument parseHtml(std::string_view text) {
  prepareParser();
  // Without a declared encoding, books are UTF-8 (the HTML parser would otherwise guess Latin-1).
  const char* encoding = nullptr;
  bool bom = text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF");
  std::string_view head = text.substr(0, 1024);
  if (!bom && head.find("encoding=") == std::string_view::npos && head.find("charset") == std::string_view::npos)
    encoding = "UTF-8";
  return XmlDocument(htmlReadMemory(text.data(), clampedSize(text), nullptr, encoding,
                                    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR |
                                        HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT));
}

xmlNode* rootElement(xmlDoc* doc) { return doc ? xmlDocGetRootElement(doc) : nullptr; }

std::string_view localName(const xmlNode* node) {
  if (!node || !node->name) return {};
  std::string_view name(reinterpret_cast<const char*>(node->name));
  // The HTML parser keeps prefixes in the name ("dc:title" stays whole when no namespace is known).
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isElement(const xmlNode* node, std::string_view name) {
  return node && node->type == XML_ELEMENT_NODE && localName(node) == name;
}

std::vector<xmlNode*> childElements(const xmlNode* node, std::string_view name) {
  std::vector<xmlNode*> out;
  if (!node) return out;
  for (xmlNode* child = node->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && (name.empty() || localName(child) == name)) out.push_back(child);
  return out;
}

xmlNode* firstChild(const xmlNode* node, std::string_view name) {
  if (!node) return nullptr;
  for (xmlNode* child = node->children; child; child = child->next)
    if (isElement(child, name)) return child;
  return nullptr;
}

std::vector<xmlNode*> descendants(const xmlNode* node, std::string_view name) {
  std::vector<xmlNode*> out;
  if (node) collectDescendants(node, name, out);
  return out;
}

xmlNode* firstDescendant(const xmlNode* node, std::string_view name) {
  return node ? findDescendant(node, name) : nullptr;
}

std::string attribute(const xmlNode* node, std::string_view name) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    std::string_view attrName(reinterpret_cast<const char*>(attr->name));
    std::size_t colon = attrName.rfind(':');
    if (colon != std::string_view::npos) attrName = attrName.substr(colon + 1);
    if (attrName != name) continue;
    std::string value;
    for (xmlNode* text = attr->children; text; text = text->next)
      if (text->content) value += reinterpret_cast<const char*>(text->content);
    return value;
  }
  return {};
}

std::string textContent(const xmlNode* node) {
  std::string out;
  if (node) collectText(node, out);
  return out;
}

std::string innerMarkup(const xmlNode* node) {
  std::string out;
  if (!node) return out;
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return out;
  for (xmlNode* child = node->children; child; child = child->next) {
    xmlBufferEmpty(buffer);
    xmlNodeDump(buffer, node->doc, child, 0, 0);
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return out;
}

std::string documentBodyText(std::string_view markup) {
  XmlDocument doc = parseHtml(markup);
  xmlNode* root = rootElement(doc.get());
  if (!root) return {};
  xmlNode* body = isElement(root, "body") ? root : firstDescendant(root, "body");
  return textContent(body ? body : root);
}

}  // namespace tomelin::library
