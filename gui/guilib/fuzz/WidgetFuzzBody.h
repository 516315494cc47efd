// One run of the widget fuzz target: a skin of one widget kind whose attributes, sizes and
// children's sizes come from the input, loaded headless, then driven by the rest of the input
// (actions, pointer, keys, wheel, drops, window moves and sizes, repaints, feeder rows).
// Shared by the libFuzzer entry and the corpus test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GuiLib::fuzz {

// A kind the target builds: its tag, attributes it always carries (each may be overridden by
// the input) and the children it is given.
struct WidgetKind {
  const char* tag;
  const char* attributes;
  const char* body;
};

// Every kind, in the order the input's first byte picks from.
const std::vector<WidgetKind>& WidgetKinds();

// Writes the images and the script the kinds' attributes name into dir (once per folder).
void PrepareSkinFolder(const std::string& dir);

// The skin one input builds, for reading a failing input (empty when the input is too short).
std::string SkinOf(const uint8_t* data, size_t size);

// Loads and drives one input in dir (already prepared); returns 0, as libFuzzer wants.
int FuzzOne(const uint8_t* data, size_t size, const std::string& dir);

// Inputs that reach every kind with each of its operations at least once.
std::vector<std::string> Seeds();

}  // namespace GuiLib::fuzz
