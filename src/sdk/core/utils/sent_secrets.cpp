/*
 * Keeps a bounded memory of secret values and replaces them wherever they occur in a text.
 * RememberSentSecret fills two queues, StripSentSecrets searches a text for the values of both,
 * and ForgetSentSecrets wipes and empties them. All three work on one process-wide store and hold
 * its mutex throughout.
 */
#include "sdk/core/utils/sent_secrets.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/wiped_text.h"

namespace Zyl::Utils {
namespace {

using quarlo::platform::WipedString;

// Each queue has its own limit, so a run of one-request values cannot push out a lasting one.
struct Remembered {
  std::mutex mutex;
  std::deque<WipedString> lasting;     // the oldest first
  std::deque<WipedString> oneRequest;  // the oldest first
};

// Moves a value seen again to the end; false when it is not there.
bool Refresh(std::deque<WipedString>& values, std::string_view value) {
  const auto known = std::find_if(values.begin(), values.end(),
                                  [value](const WipedString& kept) { return kept == value; });
  if (known == values.end()) return false;
  // Moved out first, because erase destroys the element that known points to.
  WipedString again = std::move(*known);
  values.erase(known);
  values.push_back(std::move(again));
  return true;
}

Remembered& Store() {
  static Remembered store;
  return store;
}

}  // namespace

void RememberSentSecret(std::string_view value, SentSecretKind kind) {
  if (value.size() < kShortestSentSecret) return;
  Remembered& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  // Both queues are searched before anything is added, so a value is held at most once. Being seen
  // again makes it the newest in its queue and the last to be dropped.
  if (Refresh(store.lasting, value) || Refresh(store.oneRequest, value)) return;
  const bool lasting = kind == SentSecretKind::kLasting;
  std::deque<WipedString>& values = lasting ? store.lasting : store.oneRequest;
  // A call adds at most one value, so testing for equality is enough to keep the queue within its
  // limit.
  if (values.size() == (lasting ? kKeptSentSecrets : kKeptOneRequestSecrets)) {
    quarlo::platform::WipeText(values.front());
    values.pop_front();
  }
  WipedString kept = quarlo::platform::WipedTextWithRoom(value.size());
  kept.append(value.data(), value.size());
  values.push_back(std::move(kept));
}

void StripSentSecrets(std::string& text, std::string_view marker) {
  Remembered& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.lasting.empty() && store.oneRequest.empty()) return;
  // The longest first: a value that holds another is replaced whole.
  std::vector<const WipedString*> order;
  order.reserve(store.lasting.size() + store.oneRequest.size());
  for (const WipedString& value : store.lasting) order.push_back(&value);
  for (const WipedString& value : store.oneRequest) order.push_back(&value);
  // With "abcd" and "abcd1234" both held, taking the shorter first would leave "1234" behind the
  // marker.
  std::sort(order.begin(), order.end(),
            [](const WipedString* a, const WipedString* b) { return a->size() > b->size(); });
  for (const WipedString* value : order) {
    const std::string_view search(value->data(), value->size());
    size_t at = text.find(search);
    while (at != std::string::npos) {
      text.replace(at, search.size(), marker);
      // Continues behind the inserted marker: a match at 5 with a marker of 3 characters resumes
      // at 8. Searching from the match again would never end if the marker contained the value.
      at = text.find(search, at + marker.size());
    }
  }
}

void ForgetSentSecrets() {
  Remembered& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (auto* values : {&store.lasting, &store.oneRequest}) {
    // Wiped before clear, which only releases the memory and need not overwrite it.
    for (WipedString& value : *values) quarlo::platform::WipeText(value);
    values->clear();
  }
}

}  // namespace Zyl::Utils
