// `tomelin-cli speak [--voice ID] [--rate R] --out FILE.wav TEXT`: the reader's voice saying TEXT into a WAV
// file, chunked and normalised as read-aloud does, with each spoken word's start and end printed as JSON
// lines {"word", "start", "end"} (milliseconds from the start of the file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tomelin::cli {

// A RIFF WAVE file of 16-bit mono PCM samples.
std::string wavFile(const std::vector<int16_t>& samples, int sampleRate);

int speakCommand(int argc, char** argv);

}  // namespace tomelin::cli
