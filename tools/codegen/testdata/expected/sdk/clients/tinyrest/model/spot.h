#pragma once
// Generated from tinyrest.service.json; do not edit.
// The shape Spot.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clients/tinyrest/model/anywhere.h"
#include "sdk/clients/tinyrest/model/mood.h"
#include "sdk/core/utils/date_time.h"
#include "sdk/core/utils/json/json_view.h"

namespace Zyl::TinyRest::Model {

class Spot {
 public:
  Spot() = default;
  explicit Spot(Zyl::Utils::Json::JsonView jsonValue);
  // Takes the members whose keys hold a value of their type; the others keep theirs.
  Spot& operator=(Zyl::Utils::Json::JsonView jsonValue);

  const Anywhere& GetEverywhere() const { return m_everywhere; }
  bool EverywhereHasBeenSet() const { return m_everywhereHasBeenSet; }
  void SetEverywhere(const Anywhere& value) {
    m_everywhere = value;
    m_everywhereHasBeenSet = true;
  }
  void SetEverywhere(Anywhere&& value) {
    m_everywhere = std::move(value);
    m_everywhereHasBeenSet = true;
  }

  int64_t GetSize() const { return m_size; }
  bool SizeHasBeenSet() const { return m_sizeHasBeenSet; }
  void SetSize(int64_t value) {
    m_size = value;
    m_sizeHasBeenSet = true;
  }

  bool GetOpen() const { return m_open; }
  bool OpenHasBeenSet() const { return m_openHasBeenSet; }
  void SetOpen(bool value) {
    m_open = value;
    m_openHasBeenSet = true;
  }

  const std::vector<Mood>& GetMoods() const { return m_moods; }
  bool MoodsHasBeenSet() const { return m_moodsHasBeenSet; }
  void SetMoods(const std::vector<Mood>& value) {
    m_moods = value;
    m_moodsHasBeenSet = true;
  }
  void SetMoods(std::vector<Mood>&& value) {
    m_moods = std::move(value);
    m_moodsHasBeenSet = true;
  }

  void AddMoods(Mood value) {
    m_moods.push_back(value);
    m_moodsHasBeenSet = true;
  }

  const std::map<std::string, std::string>& GetNotes() const { return m_notes; }
  bool NotesHasBeenSet() const { return m_notesHasBeenSet; }
  void SetNotes(const std::map<std::string, std::string>& value) {
    m_notes = value;
    m_notesHasBeenSet = true;
  }
  void SetNotes(std::map<std::string, std::string>&& value) {
    m_notes = std::move(value);
    m_notesHasBeenSet = true;
  }

  void AddNotes(const std::string& key, const std::string& value) {
    m_notes[key] = value;
    m_notesHasBeenSet = true;
  }

  const Zyl::Utils::DateTime& GetSeen() const { return m_seen; }
  bool SeenHasBeenSet() const { return m_seenHasBeenSet; }
  void SetSeen(const Zyl::Utils::DateTime& value) {
    m_seen = value;
    m_seenHasBeenSet = true;
  }
  void SetSeen(Zyl::Utils::DateTime&& value) {
    m_seen = std::move(value);
    m_seenHasBeenSet = true;
  }

 private:
  Anywhere m_everywhere{};
  bool m_everywhereHasBeenSet = false;
  int64_t m_size{};
  bool m_sizeHasBeenSet = false;
  bool m_open{};
  bool m_openHasBeenSet = false;
  std::vector<Mood> m_moods{};
  bool m_moodsHasBeenSet = false;
  std::map<std::string, std::string> m_notes{};
  bool m_notesHasBeenSet = false;
  Zyl::Utils::DateTime m_seen{};
  bool m_seenHasBeenSet = false;
};

}  // namespace Zyl::TinyRest::Model
