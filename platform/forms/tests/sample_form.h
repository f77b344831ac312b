// A sample form that carries every kind of control, for the toolkit's tests, its benchmark
// and the terminal program the end-to-end test drives.
#pragma once

#include <string>

namespace sample {

inline constexpr const char* kFormName = "SampleForm";

// What the sample form's handlers have seen since its last Load.
struct Seen {
  int ticks = 0;
  int okClicks = 0;
  int lastAnswer = 0;
  // The contents when OK was pressed.
  std::string name, city, person;
  int urgent = 0;
};
Seen& Observed();

}  // namespace sample
