#include "driver/query/marked_text.h"

#include "driver/query/ascii_text.h"

void MarkedText::PushMarker(std::uint64_t parameter) {
  markers_.push_back({text_.size(), parameter});
  text_.push_back('?');
}

void MarkedText::Append(const MarkedText& other) {
  for (const Marker& marker : other.markers_) {
    markers_.push_back({text_.size() + marker.offset, marker.parameter});
  }
  text_.append(other.text_);
}

MarkedText MarkedText::Substr(std::size_t position, std::size_t count) const {
  MarkedText part(text_.substr(position, count));
  const std::size_t end = position + part.text_.size();
  for (const Marker& marker : markers_) {
    if (marker.offset >= position && marker.offset < end) {
      part.markers_.push_back({marker.offset - position, marker.parameter});
    }
  }
  return part;
}

MarkedText MarkedText::WithoutBlanks() const {
  MarkedText kept;
  kept.text_.reserve(text_.size());
  auto marker = markers_.begin();
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (IsAsciiBlank(text_[i])) continue;
    if (marker != markers_.end() && marker->offset == i) {
      kept.markers_.push_back({kept.text_.size(), marker->parameter});
      ++marker;
    }
    kept.text_.push_back(text_[i]);
  }
  return kept;
}
