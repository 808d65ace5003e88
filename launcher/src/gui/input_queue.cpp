#include "gui/input_queue.hpp"

namespace launcher::gui {

void InputQueue::button(int button, bool down, Point at) {
  if (button < 0 || static_cast<std::size_t>(button) >= kButtons) return;
  events_.push_back(Event{Kind::Button, static_cast<std::uint32_t>(button), down, at});
}

void InputQueue::key(int key, bool down) {
  if (key < 0 || static_cast<std::size_t>(key) >= kKeys) return;
  events_.push_back(Event{Kind::Key, static_cast<std::uint32_t>(key), down, {}});
}

void InputQueue::character(char32_t c) { events_.push_back(Event{Kind::Character, c, false, {}}); }

InputQueue::Frame InputQueue::next_frame() {
  Frame frame;
  Taking taking;
  while (!events_.empty()) {
    const Event event = events_.front();
    if (changes_nothing(event)) {
      events_.pop_front();
      continue;
    }
    if (waits(event, taking, frame)) break;
    events_.pop_front();
    take(event, taking, frame);
  }
  return frame;
}

bool InputQueue::changes_nothing(const Event& event) const {
  switch (event.kind) {
    case Kind::Button: return buttons_[event.code] == event.down;
    case Kind::Key: return keys_[event.code] == event.down;
    case Kind::Character: return false;
  }
  return true;
}

bool InputQueue::waits(const Event& event, const Taking& taking, const Frame& frame) {
  if (taking.kind && *taking.kind != event.kind) return true;
  switch (event.kind) {
    case Kind::Button: return taking.buttons[event.code] || (frame.pointer && *frame.pointer != event.at);
    case Kind::Key: return taking.keys[event.code];
    case Kind::Character: return false;
  }
  return true;
}

void InputQueue::take(const Event& event, Taking& taking, Frame& frame) {
  taking.kind = event.kind;
  frame.changed = true;
  switch (event.kind) {
    case Kind::Button:
      buttons_[event.code] = event.down;
      taking.buttons[event.code] = true;
      frame.pointer = event.at;
      return;
    case Kind::Key:
      keys_[event.code] = event.down;
      taking.keys[event.code] = true;
      return;
    case Kind::Character: frame.text.push_back(static_cast<char32_t>(event.code)); return;
  }
}

}  // namespace launcher::gui
