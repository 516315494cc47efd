// Inside the platform layer: the one record/answer pattern behind every test hook
// (win/lumetra_test_hooks.h). What the layer does in place of a person or the desktop is
// recorded in headless runs; answers that tests set are used up one per call.
#pragma once

#include "platform/core/immortal.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace lumetra::platform {

// Headless runs (LUMETRA_HEADLESS=1, as the test runner sets) have nobody to show things to.
inline bool Headless() {
  const char* v = std::getenv("LUMETRA_HEADLESS");
  return v && std::strcmp(v, "1") == 0;
}

// Records of one kind, kept only in headless runs and at most kLimit of them (the oldest go
// first), so a long run that nobody reads cannot grow without end. A kind whose records carry
// texts of any length also bounds their bytes (SetByteLimit): the oldest go first until the
// rest fit, and a record larger than the whole budget is cut to it. Any thread may add or take.
template <typename Record>
class HookRecords {
public:
  static constexpr size_t kLimit = 10000;
  using Measure = size_t (*)(const Record&);
  using Cut = void (*)(Record&, size_t bytes);

  void SetByteLimit(size_t bytes, Measure measure, Cut cut) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_byteLimit = bytes;
    m_measure = measure;
    m_cut = cut;
  }

  void Add(Record record) {
    if (!Headless()) return;
    std::lock_guard<std::mutex> hold(m_lock);
    size_t bytes = 0;
    if (m_measure) {
      bytes = m_measure(record);
      if (bytes > m_byteLimit) {
        m_cut(record, m_byteLimit);
        bytes = m_measure(record);
      }
      while (!m_records.empty() && m_bytes + bytes > m_byteLimit) DropOldest();
    }
    if (m_records.size() >= kLimit) DropOldest();
    m_records.push_back(std::move(record));
    m_bytes += bytes;
  }
  // Hands over the records, oldest first, and forgets them.
  std::vector<Record> Take() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Record> out(std::make_move_iterator(m_records.begin()), std::make_move_iterator(m_records.end()));
    m_records.clear();
    m_bytes = 0;
    return out;
  }

private:
  void DropOldest() {
    if (m_measure) m_bytes -= m_measure(m_records.front());
    m_records.pop_front();
  }

  std::mutex m_lock;
  std::deque<Record> m_records;  // guarded by m_lock, as are the fields below
  size_t m_bytes = 0;
  size_t m_byteLimit = 0;
  Measure m_measure = nullptr;
  Cut m_cut = nullptr;
};

// Answers a test set for the next calls of one kind, first to last. Any thread may set or use.
template <typename Answer>
class HookAnswers {
public:
  // Replaces the answers not yet used; an empty list drops them.
  void Set(const std::vector<Answer>& answers) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answers.assign(answers.begin(), answers.end());
  }
  // The next answer; false when none is left (the layer's own answer then holds).
  bool Next(Answer& out) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_answers.empty()) return false;
    out = std::move(m_answers.front());
    m_answers.pop_front();
    return true;
  }

private:
  std::mutex m_lock;
  std::deque<Answer> m_answers;  // guarded by m_lock
};

// The records and answers of one kind, for the life of the process (detached threads may still
// use them while it ends).
template <typename Record, typename Answer = int>
struct Hooks {
  HookRecords<Record> records;
  HookAnswers<Answer> answers;

  static Hooks& Get() {
    static Immortal<Hooks> hooks;
    return hooks.Get();
  }
};

}  // namespace lumetra::platform
