// How much a keystroke in a text box costs on a form of 20 controls, in the headless back end:
// handled and redrawn incrementally, and (for comparison) with a whole-screen redraw.
#include <benchmark/benchmark.h>

#include "platform/forms/forms.h"
#include "platform/forms/internal.h"
#include "platform/forms/testing.h"
#include "platform/forms/tests/sample_form.h"
#include "tests/support/bench_main.h"

namespace {

forms::InputEvent Key(int code) {
  forms::InputEvent ev;
  ev.type = forms::InputEvent::kKey;
  ev.key = code;
  return ev;
}

// Types a letter and takes it back again: two keys per iteration, the text stays the same.
void Keystrokes(benchmark::State& state, bool fullRedraw) {
  forms::testing::Session session;
  session.Do([&] {
    forms::Ctl(sample::kFormName, "NameText").SetText("some name already typed");
    forms::Ctl(sample::kFormName, "NameText").SetFocus();
    forms::detail::HandleInput(Key(forms::kKeyEnd));  // the focus selected the text: keep it
    forms::detail::PresentNow();
    for (auto _ : state) {
      for (int key : {int{'a'}, int{forms::kKeyBackspace}}) {
        forms::detail::HandleInput(Key(key));
        if (fullRedraw) forms::detail::MarkFull();
        forms::detail::PresentNow();
      }
    }
    state.SetItemsProcessed(state.iterations() * 2);
  });
  session.Show(sample::kFormName);
}

void BM_Keystroke(benchmark::State& state) { Keystrokes(state, false); }
void BM_KeystrokeFullRedraw(benchmark::State& state) { Keystrokes(state, true); }

std::vector<std::string> PhoneRows() {
  std::vector<std::string> rows;
  for (int i = 0; i < 10000; ++i) {
    rows.push_back((i % 2 ? "entry " : "Entry ") + std::to_string((i * 7919) % 10007));
  }
  return rows;
}

// Filling a sorted list of 10,000 rows: all at once, and (for comparison) one by one.
void SortedFill(benchmark::State& state, bool bulk) {
  forms::testing::Session session;
  const auto rows = PhoneRows();
  session.Do([&] {
    auto list = forms::Ctl(sample::kFormName, "PeopleList");
    for (auto _ : state) {
      list.Clear();
      if (bulk) {
        list.AddItems(rows);
      } else {
        for (const auto& row : rows) list.AddItem(row);
      }
      benchmark::DoNotOptimize(list.ListCount());
    }
  });
  session.Show(sample::kFormName);
}

void BM_SortedAddItems10000(benchmark::State& state) { SortedFill(state, true); }
void BM_SortedAddItem10000OneByOne(benchmark::State& state) { SortedFill(state, false); }

}  // namespace

BENCHMARK(BM_Keystroke);
BENCHMARK(BM_KeystrokeFullRedraw);
BENCHMARK(BM_SortedAddItems10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedAddItem10000OneByOne)->Unit(benchmark::kMillisecond);
NORVO_BENCHMARK_MAIN();
