/*
 * Turns XML and HTML into libxml2 trees or plain text while holding the work to a ReadBudget. For
 * a tree, parser events are counted before they reach libxml2's builder and the count is charged
 * when parsing ends; the node helpers then read the tree by local name and answer a null node with
 * an empty result. BodyTextReader takes markup in pieces and builds no tree: call feed() until it
 * returns false or the input ends, then finish() once for the text. Both ways count with
 * MarkupCount and stop the parser when a limit is passed.
 */
#include "core/library/formats/markup.h"

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "core/library/formats/book_text.h"
#include "core/library/formats/read_budget.h"

namespace tomelin::library {
namespace {

void ignoreErrors(void*, const char*, ...) {}
void ignoreStructuredErrors(void*, xmlErrorPtr) {}

// The handlers are set outside call_once, on every call, so that each thread that parses gets
// them.
void prepareParser() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  // Error handlers are per thread in libxml2; books are full of small mistakes nobody needs to see.
  xmlSetGenericErrorFunc(nullptr, ignoreErrors);
  xmlSetStructuredErrorFunc(nullptr, ignoreStructuredErrors);
}

// libxml2 takes lengths as int; a longer text is cut to INT_MAX bytes instead of turning into a
// negative size.
int clampedSize(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

// RECOVER keeps what could be read of broken markup, NONET forbids fetching over the network, and
// NOCDATA turns CDATA sections into plain text.
constexpr int kXmlOptions =
    XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;
constexpr int kHtmlOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT;

// Without a declared encoding, books are UTF-8 (the HTML parser would otherwise guess Latin-1).
bool htmlNeedsUtf8(std::string_view text) {
  // A UTF-16 mark already settles the encoding. Otherwise the first 1024 bytes are searched for
  // "encoding=", as in an XML declaration, or "charset", as in a meta element; the word's presence
  // is enough, whatever its value.
  bool bom = text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF");
  std::string_view head = text.substr(0, 1024);
  return !bom && head.find("encoding=") == std::string_view::npos && head.find("charset") == std::string_view::npos;
}

// What a parse has met so far, against what the budget had left when it started. A text run counts as
// one node however many pieces the parser hands it over in.
struct MarkupCount {
  std::uint64_t nodeLimit = UINT64_MAX;
  std::uint64_t textLimit = UINT64_MAX;
  std::uint64_t nodes = 0;
  std::uint64_t text = 0;
  bool inText = false;
  bool over = false;

  // Copies what is left at this moment, so later spending elsewhere is not seen. A null budget
  // leaves both limits at their maximum.
  explicit MarkupCount(const ReadBudget* budget) {
    if (budget) nodeLimit = budget->nodesLeft(), textLimit = budget->textLeft();
  }
  // False once the limits are passed: from then on nothing more is built.
  bool add(std::uint64_t newNodes, std::uint64_t newText, bool isText = false) {
    if (over) return false;
    // Text pieces in a row add their length but no new node: "a", "&" and "b" arriving one after
    // another make one node and 3 bytes.
    if (!(isText && inText)) nodes += newNodes;
    inText = isText;
    text += newText;
    // Reaching a limit exactly is allowed: with nodeLimit 10 the tenth node passes and the
    // eleventh sets over, which then stays set.
    over = nodes > nodeLimit || text > textLimit;
    return !over;
  }
};

// The tree builder's own callbacks, counted first. The parser context's _private field holds the count.
MarkupCount& countOf(void* ctx) { return *static_cast<MarkupCount*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// On false the caller must not pass the event on to the tree builder; the parser has been told to
// stop.
bool allow(void* ctx, std::uint64_t nodes, std::uint64_t text, bool isText = false) {
  if (countOf(ctx).add(nodes, text, isText)) return true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
  return false;
}

// The array alternates names and values and ends with a null name. A value may be null too, as for
// an HTML attribute written without one.
std::uint64_t attributeText(const xmlChar** pairs) {
  std::uint64_t n = 0;
  for (int i = 0; pairs && pairs[i]; i += 2) n += std::strlen(reinterpret_cast<const char*>(pairs[i])) + (pairs[i + 1] ? std::strlen(reinterpret_cast<const char*>(pairs[i + 1])) : 0);
  return n;
}

void countedStartElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri, int namespaceCount,
                           const xmlChar** namespaces, int attributeCount, int defaulted, const xmlChar** attributes) {
  std::uint64_t text = 0;
  // SAX2 gives five pointers per attribute, the last two being the start and end of the value,
  // which is not null-terminated. The second attribute's length is thus attributes[9] -
  // attributes[8].
  for (int i = 0; i < attributeCount; ++i) text += static_cast<std::uint64_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
  if (allow(ctx, 1 + static_cast<std::uint64_t>(attributeCount), text))
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted, attributes);
}
void countedEndElementNs(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  countOf(ctx).inText = false;
  // Once over the limit, start tags are no longer passed on, so end tags must not be either, or
  // the builder would close the wrong elements.
  if (!countOf(ctx).over) xmlSAX2EndElementNs(ctx, localname, prefix, uri);
}
void countedStartElement(void* ctx, const xmlChar* name, const xmlChar** attributes) {
  std::uint64_t pairs = 0;
  for (int i = 0; attributes && attributes[i]; i += 2) ++pairs;
  if (allow(ctx, 1 + pairs, attributeText(attributes))) xmlSAX2StartElement(ctx, name, attributes);
}
void countedEndElement(void* ctx, const xmlChar* name) {
  countOf(ctx).inText = false;
  if (!countOf(ctx).over) xmlSAX2EndElement(ctx, name);
}
void countedCharacters(void* ctx, const xmlChar* text, int length) {
  if (allow(ctx, 1, static_cast<std::uint64_t>(length), true)) xmlSAX2Characters(ctx, text, length);
}
// Counted as a node of its own, not merged into a text run.
void countedCData(void* ctx, const xmlChar* text, int length) {
  if (allow(ctx, 1, static_cast<std::uint64_t>(length))) xmlSAX2CDataBlock(ctx, text, length);
}
void countedComment(void* ctx, const xmlChar* text) {
  if (allow(ctx, 1, text ? std::strlen(reinterpret_cast<const char*>(text)) : 0)) xmlSAX2Comment(ctx, text);
}
void countedInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  if (allow(ctx, 1, data ? std::strlen(reinterpret_cast<const char*>(data)) : 0)) xmlSAX2ProcessingInstruction(ctx, target, data);
}
void countedReference(void* ctx, const xmlChar* name) {
  if (allow(ctx, 1, 0)) xmlSAX2Reference(ctx, name);
}

// xmlFreeParserCtxt() does not free the document, so that is done first. parseCounted() clears
// myDoc once it has taken the tree, which prevents a second free.
struct ContextFree {
  void operator()(xmlParserCtxtPtr ctxt) const {
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
  }
};
using ParserContext = std::unique_ptr<xmlParserCtxt, ContextFree>;

// Parses with the tree builder, counting as it builds; spends what it met from the budget afterwards, which
// throws when the parse had to stop.
XmlDocument parseCounted(std::string_view text, ReadBudget* budget, bool html) {
  prepareParser();
  ParserContext ctxt(html ? htmlCreateMemoryParserCtxt(text.data(), clampedSize(text))
                          : xmlCreateMemoryParserCtxt(text.data(), clampedSize(text)));
  if (!ctxt) return nullptr;
  MarkupCount count(budget);
  // Must be set before parsing starts, since the callbacks find their count through it.
  ctxt->_private = &count;
  xmlSAXHandler* sax = ctxt->sax;
  if (html) {
    sax->startElement = countedStartElement;
    sax->endElement = countedEndElement;
  } else {
    sax->startElementNs = countedStartElementNs;
    sax->endElementNs = countedEndElementNs;
    sax->ignorableWhitespace = countedCharacters;
    sax->reference = countedReference;
  }
  sax->characters = countedCharacters;
  sax->cdataBlock = countedCData;
  sax->comment = countedComment;
  sax->processingInstruction = countedInstruction;
  if (html) {
    if (htmlNeedsUtf8(text)) {
      if (xmlCharEncodingHandlerPtr utf8 = xmlFindCharEncodingHandler("UTF-8")) xmlSwitchToEncoding(ctxt.get(), utf8);
    }
    htmlCtxtUseOptions(ctxt.get(), kHtmlOptions);
    htmlParseDocument(ctxt.get());
  } else {
    xmlCtxtUseOptions(ctxt.get(), kXmlOptions);
    xmlParseDocument(ctxt.get());
  }
  // The tree gets its owner before spendMarkup() can throw, so it is freed in that case too.
  XmlDocument doc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  if (budget) budget->spendMarkup(count.nodes, count.text);
  return doc;
}

// Walks in document order and adds no separators: two paragraphs "a" and "b" give "ab". Comments
// and processing instructions are left out.
void collectText(const xmlNode* node, std::string& out) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content) out += reinterpret_cast<const char*>(child->content);
    } else if (child->type == XML_ELEMENT_NODE) {
      collectText(child, out);
    }
  }
}

// A match is searched as well, so nested elements of the same name are listed after their parent.
// The start node itself is not considered.
void collectDescendants(const xmlNode* node, std::string_view name, std::vector<xmlNode*>& out) {
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (localName(child) == name) out.push_back(child);
    collectDescendants(child, name, out);
  }
}

// Same order as collectDescendants(), but it stops at what would be that list's first entry.
xmlNode* findDescendant(const xmlNode* node, std::string_view name) {
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (localName(child) == name) return child;
    if (xmlNode* found = findDescendant(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

// Frees the whole tree, so node pointers taken from the document become invalid with it.
void XmlDocFree::operator()(xmlDoc* doc) const {
  if (doc) xmlFreeDoc(doc);
}

XmlDocument parseXml(std::string_view text, ReadBudget* budget) { return parseCounted(text, budget, false); }

XmlDocument parseHtml(std::string_view text, ReadBudget* budget) { return parseCounted(text, budget, true); }

xmlNode* rootElement(xmlDoc* doc) { return doc ? xmlDocGetRootElement(doc) : nullptr; }

// Gives a view into the node's own name, not a copy; use it only while the tree lives.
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

// Looks at direct children only; an empty name selects every element among them.
std::vector<xmlNode*> childElements(const xmlNode* node, std::string_view name) {
  std::vector<xmlNode*> out;
  if (!node) return out;
  for (xmlNode* child = node->children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE && (name.empty() || localName(child) == name)) out.push_back(child);
  return out;
}

// Null in gives null out, so lookups can be nested without a check at each level.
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

// Matches by local name, so "role" finds opf:role and "href" finds xlink:href; the first match
// wins. A missing attribute and an empty one both give an empty string.
std::string attribute(const xmlNode* node, std::string_view name) {
  if (!node || node->type != XML_ELEMENT_NODE) return {};
  for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
    std::string_view attrName(reinterpret_cast<const char*>(attr->name));
    std::size_t colon = attrName.rfind(':');
    if (colon != std::string_view::npos) attrName = attrName.substr(colon + 1);
    if (attrName != name) continue;
    std::string value;
    // A value can be spread over several child nodes, so their contents are joined.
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

// Serialises the children without the node's own tag, so an annotation comes out as its
// paragraphs.
std::string innerMarkup(const xmlNode* node) {
  std::string out;
  if (!node) return out;
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return out;
  for (xmlNode* child = node->children; child; child = child->next) {
    // xmlNodeDump() appends, so without this each child would repeat the ones before it.
    xmlBufferEmpty(buffer);
    xmlNodeDump(buffer, node->doc, child, 0, 0);
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return out;
}

// The HTML parser run as a push parser with callbacks of its own that build nothing: they keep the text
// inside the first body element, and all the text in case there is none.
struct BodyTextReader::State {
  ReadBudget* budget;
  std::size_t maxLength;
  MarkupCount count;
  htmlParserCtxtPtr ctxt = nullptr;
  // A depth rather than a flag, so that only the body's own end closes it: body, p, end of p, end
  // of body runs 1, 2, 1, 0.
  int bodyDepth = 0;  // inside the first body while above 0
  bool bodySeen = false;
  bool bodyDone = false;
  std::string bodyText, allText;
  std::size_t bodyLength = 0, allLength = 0;
  bool enough = false;

  State(ReadBudget* budget, std::size_t maxLength) : budget(budget), maxLength(maxLength), count(budget) {}

  // These callbacks get the State itself as user data, not the parser context that the tree
  // callbacks get.
  static State& of(void* user) { return *static_cast<State*>(user); }
  void stop() {
    if (ctxt) xmlStopParser(ctxt);
  }

  static void startElement(void* user, const xmlChar* name, const xmlChar** attributes) {
    State& s = of(user);
    std::uint64_t pairs = 0;
    for (int i = 0; attributes && attributes[i]; i += 2) ++pairs;
    if (!s.count.add(1 + pairs, attributeText(attributes))) return s.stop();
    if (s.bodyDepth > 0) {
      ++s.bodyDepth;
    } else if (!s.bodySeen && name) {
      std::string_view local(reinterpret_cast<const char*>(name));
      if (std::size_t colon = local.rfind(':'); colon != std::string_view::npos) local.remove_prefix(colon + 1);
      // bodySeen is not reset, so the text of a later body is not kept.
      if (local == "body") s.bodySeen = true, s.bodyDepth = 1;
    }
  }
  static void endElement(void* user, const xmlChar*) {
    State& s = of(user);
    s.count.inText = false;
    if (s.bodyDepth > 0 && --s.bodyDepth == 0) s.bodyDone = true;
  }
  static void characters(void* user, const xmlChar* text, int length) {
    State& s = of(user);
    if (s.enough || !s.count.add(1, static_cast<std::uint64_t>(length), true)) return s.stop();
    std::string_view piece(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    // maxLength is measured by textLength(), while the budget counts bytes. The piece is added
    // whole, so the text can end above maxLength.
    std::size_t units = textLength(piece);
    if (s.bodyDepth > 0) s.bodyText += piece, s.bodyLength += units;
    // Kept only until a body opens, because finish() falls back to this text only when no body was
    // seen.
    if (!s.bodySeen) s.allText += piece, s.allLength += units;
    // The body's text is long enough, or (with no body yet) all of the text is.
    if (s.bodyLength >= s.maxLength || (!s.bodySeen && s.allLength >= s.maxLength)) {
      s.enough = true;
      s.stop();
    }
  }
  static void other(void* user, const xmlChar*) {
    if (!of(user).count.add(1, 0)) of(user).stop();
  }
  static void instruction(void* user, const xmlChar*, const xmlChar*) { other(user, nullptr); }
};

BodyTextReader::BodyTextReader(ReadBudget* budget, std::size_t maxLength)
    : state_(std::make_unique<State>(budget, maxLength)) {}

// The document is freed first, as htmlFreeParserCtxt() leaves it alone. If feed() was not called
// there is no context.
BodyTextReader::~BodyTextReader() {
  if (state_->ctxt) {
    if (state_->ctxt->myDoc) xmlFreeDoc(state_->ctxt->myDoc);
    htmlFreeParserCtxt(state_->ctxt);
  }
}

// False means that more input is of no use: the text is long enough, a limit was passed or no
// parser could be made.
bool BodyTextReader::feed(std::string_view markup) {
  State& s = *state_;
  if (s.enough || s.count.over) return false;
  if (!s.ctxt) {
    prepareParser();
    // Callbacks left at zero are skipped by the parser, so no tree arises. One table serves all
    // readers, as it holds only function pointers.
    static htmlSAXHandler handler = [] {
      htmlSAXHandler h;
      std::memset(&h, 0, sizeof h);
      h.startElement = State::startElement;
      h.endElement = State::endElement;
      h.characters = State::characters;
      h.cdataBlock = State::characters;
      h.comment = State::other;
      h.processingInstruction = State::instruction;
      return h;
    }();
    // A byte-order mark says the encoding; otherwise the same rule as for whole documents.
    xmlCharEncoding encoding = XML_CHAR_ENCODING_NONE;
    // Judged from the first call's markup alone, so a mark or declaration split off into a later
    // call is not considered. The mark is cut off because the encoding is passed explicitly.
    if (markup.substr(0, 2) == "\xFF\xFE") encoding = XML_CHAR_ENCODING_UTF16LE, markup.remove_prefix(2);
    else if (markup.substr(0, 2) == "\xFE\xFF") encoding = XML_CHAR_ENCODING_UTF16BE, markup.remove_prefix(2);
    else if (markup.substr(0, 3) == "\xEF\xBB\xBF") encoding = XML_CHAR_ENCODING_UTF8, markup.remove_prefix(3);
    else if (htmlNeedsUtf8(markup)) encoding = XML_CHAR_ENCODING_UTF8;
    s.ctxt = htmlCreatePushParserCtxt(&handler, &s, nullptr, 0, nullptr, encoding);
    if (!s.ctxt) return false;
    htmlCtxtUseOptions(s.ctxt, kHtmlOptions);
  }
  // Pieces of at most 64 kB, so that the parser stops soon after the text is long enough.
  for (std::size_t at = 0; at < markup.size() && !s.enough && !s.count.over; at += 1u << 16) {
    std::string_view piece = markup.substr(at, 1u << 16);
    htmlParseChunk(s.ctxt, piece.data(), static_cast<int>(piece.size()), 0);
  }
  // Passing a limit is charged at once; otherwise the charge waits for finish(), since the count
  // covers all calls so far.
  if (s.count.over && s.budget) s.budget->spendMarkup(s.count.nodes, s.count.text);
  return !s.enough;
}

// Call it once: it moves the text out and charges the whole count to the budget.
std::string BodyTextReader::finish() {
  State& s = *state_;
  // The closing call makes the parser hand over what it still holds back; after a stop no more
  // text is wanted.
  if (s.ctxt && !s.enough && !s.count.over) htmlParseChunk(s.ctxt, nullptr, 0, 1);
  if (s.budget) s.budget->spendMarkup(s.count.nodes, s.count.text);
  return s.bodySeen ? std::move(s.bodyText) : std::move(s.allText);
}

// The answer of feed() can be ignored here, as finish() works after a full read and after an early
// stop.
std::string documentBodyText(std::string_view markup, ReadBudget* budget, std::size_t maxLength) {
  BodyTextReader reader(budget, maxLength);
  reader.feed(markup);
  return reader.finish();
}

}  // namespace tomelin::library
