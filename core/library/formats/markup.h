// Tolerant XML and HTML parsing over libxml2 for the book readers: documents owned by RAII, and the few
// walks the readers need (elements by local name, attributes, text content). No network, no external
// entities, no DTD loading, libxml2's own size limits kept: a book never reaches outside itself. Given a
// read budget, parsing spends the nodes and text it meets from it and stops when it runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

namespace tomelin::library {

class ReadBudget;

struct XmlDocFree {
  void operator()(xmlDoc* doc) const;
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocFree>;

// Both recover from broken markup; null only when nothing could be read at all. With a budget, they throw
// BookTooLargeError when the document holds more nodes or text than is left in it.
XmlDocument parseXml(std::string_view text, ReadBudget* budget = nullptr);
XmlDocument parseHtml(std::string_view text, ReadBudget* budget = nullptr);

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

// The text of an HTML or XHTML document's body (or of its root when it has no body), as textContent
// gives it, read from markup handed over a piece at a time and without building the document. It stops
// reading once it holds maxLength UTF-16 code units (the text is then at least that long).
class BodyTextReader {
 public:
  explicit BodyTextReader(ReadBudget* budget = nullptr,
                          std::size_t maxLength = std::numeric_limits<std::size_t>::max());
  ~BodyTextReader();
  BodyTextReader(const BodyTextReader&) = delete;
  BodyTextReader& operator=(const BodyTextReader&) = delete;

  // False once no more markup is wanted (the text is long enough). Throws BookTooLargeError when the
  // budget runs out.
  bool feed(std::string_view markup);
  // The text, after the end of the markup.
  std::string finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The same for a whole document; "" when it has no text.
std::string documentBodyText(std::string_view markup, ReadBudget* budget = nullptr,
                             std::size_t maxLength = std::numeric_limits<std::size_t>::max());

}  // namespace tomelin::library
