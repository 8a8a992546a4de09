// Tolerant XML and HTML parsing over libxml2 for the book readers: documents owned by RAII, and the few
// walks the readers need (elements by local name, attributes, text content). No network, no external
// entities: a book never reaches outside itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace tomelin::library {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const;
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Both recover from broken markup; null only when nothing could be read at all.
XmlDocument parseXml(std::string_view text);
XmlDocument parseHtml(std::string_view text);

xmlNode* rootElement(xmlDoc* doc);
std::string_view localName(const xmlNode* node);
bool isElement(const xmlNode* node, std::string_view name);  // by local name, any namespace
std::vector<xmlNode*> childElements(const xmlNode* node, std::string_view name = {});
xmlNode* firstChild(const xmlNode* node, std::string_view name);
// Every element below node (depth first, in document order) with that local name.
std::vector<xmlNode*> descendants(const xmlNode* node, std::string_view name);
xmlNode* firstDescendant(const xmlNode* node, std::string_view name);
// The attribute by local name, any namespace; "" when missing.
std::string attribute(const xmlNode* node, std::string_view name);
// All text below node, as the DOM's textContent gives it.
std::string textContent(const xmlNode* node);
// The markup inside node, as the DOM's innerHTML would give it.
std::string innerMarkup(const xmlNode* node);

// The text of an HTML or XHTML document's body (or of its root when it has no body); none when it has none.
std::string documentBodyText(std::string_view markup);

}  // namespace tomelin::library
