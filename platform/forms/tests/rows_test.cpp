// TextRows, the rows of a list in one block of memory: every operation against a plain vector
// of strings, also on rows whose buffer a copy shares, and that a copy never sees another's
// changes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/forms/rows.h"

namespace {

using forms::TextRows;
using Model = std::vector<std::string>;

Model Texts(const TextRows& rows) {
  Model m;
  for (std::string_view r : rows) m.emplace_back(r);
  return m;
}

std::size_t Bytes(const Model& m) {
  std::size_t n = 0;
  for (const std::string& s : m) n += s.size();
  return n;
}

// Random operations on several rows at once, some of them copies of others (so sharing a
// buffer), each checked against its own model after every step. Texts are taken from the
// rows themselves too (a row written with another row's text, or its own).
TEST(TextRows, EveryOperationAsOnAVectorAlsoWhereCopiesShareTheBuffer) {
  std::mt19937 rng(7);
  auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  auto text = [&] {
    const std::size_t len = below(4) == 0 ? below(5000) : below(12);  // now and then a long one
    return std::string(len, static_cast<char>('a' + below(26)));
  };
  std::vector<TextRows> rows(4);
  std::vector<Model> models(4);
  for (int step = 0; step < 6000; ++step) {
    const std::size_t k = below(rows.size());
    TextRows& r = rows[k];
    Model& m = models[k];
    switch (below(9)) {
      case 0:
      case 1: {
        if (m.size() > 400) break;
        const std::string t = text();
        r.push_back(t);
        m.push_back(t);
        break;
      }
      case 2: {
        const std::size_t at = below(m.size() + 1);
        const std::string t = text();
        r.Insert(at, t);
        m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), t);
        break;
      }
      case 3:
        if (!m.empty()) {
          const std::size_t at = below(m.size());
          r.Erase(at);
          m.erase(m.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 4:
        if (!m.empty()) {
          const std::size_t at = below(m.size());
          // Sometimes a text of these rows themselves, shorter or the same.
          const std::size_t from = below(m.size());
          if (below(2) == 0) {
            const std::string t(r[from].substr(0, below(r[from].size() + 1)));
            r.Set(at, r[from].substr(0, t.size()));
            m[at] = t;
          } else {
            const std::string t = text();
            r.Set(at, t);
            m[at] = t;
          }
        }
        break;
      case 5: {  // a copy, sharing the buffer
        const std::size_t to = below(rows.size());
        rows[to] = rows[k];
        models[to] = models[k];
        break;
      }
      case 6: {
        const std::size_t to = below(rows.size());
        if (to != k && models[to].size() + models[k].size() < 300) {
          rows[to].Append(rows[k]);
          models[to].insert(models[to].end(), models[k].begin(), models[k].end());
        }
        break;
      }
      case 7: {  // read in pieces, or taken back
        r.StartRow();
        std::string whole;
        for (int p = static_cast<int>(below(4)); p > 0; --p) {
          const std::string piece = text();
          r.AppendToLastRow(piece);
          whole += piece;
        }
        if (below(3) == 0) {
          r.RemoveLastRow();
        } else {
          m.push_back(whole);
        }
        break;
      }
      case 8:
        if (below(20) == 0) {
          r.clear();
          m.clear();
        } else if (m.size() > 1) {  // put in another order
          std::vector<std::uint32_t> order(m.size());
          for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
          std::shuffle(order.begin(), order.end(), rng);
          r.Reorder(order);
          Model reordered;
          for (std::uint32_t i : order) reordered.push_back(m[i]);
          m = reordered;
        }
        break;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(Texts(rows[i]), models[i]) << "rows " << i << " after step " << step;
      ASSERT_EQ(rows[i].TextBytes(), Bytes(models[i]));
    }
  }
}

// A moved-from TextRows is empty and usable; a copy holds the texts once with the original.
TEST(TextRows, MovedFromIsEmptyAndUsable) {
  TextRows a(Model{"one", "two"});
  TextRows b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): it must be usable
  a.push_back("three");
  EXPECT_EQ(Texts(a), Model{"three"});
  EXPECT_EQ(Texts(b), (Model{"one", "two"}));
  TextRows c;
  c = std::move(b);
  EXPECT_EQ(Texts(c), (Model{"one", "two"}));
  EXPECT_EQ(b.size(), 0u);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
