// A look at a PDF file's streams before poppler reads it: what each compressed stream inflates to,
// measured by inflating it and counting, without keeping anything. poppler inflates the streams a page
// draws with as it draws, and keeps every word of their text; a small file can hold streams that inflate
// to gigabytes of drawing.
#pragma once

#include <cstdint>
#include <string_view>

namespace tomelin::library {

class ReadBudget;

// Spends what the file's FlateDecode streams inflate to from the budget, pictures and attached files left
// out (poppler decodes those piece by piece, keeping nothing). Throws BookTooLargeError when the budget
// runs out or one drawing stream inflates past `drawingLimit`.
void checkPdfStreams(std::string_view bytes, ReadBudget& budget, std::uint64_t drawingLimit);

}  // namespace tomelin::library
