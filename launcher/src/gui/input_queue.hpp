#pragma once
// The window's buttons, keys and characters on their way from the window system to the toolkit. The
// window system reports each press, release and character as it happens, often several between two
// frames (a touchpad tap, a quick hand, a busy machine), while the toolkit reads only whether each
// button and key is down when a frame starts. So the events wait here in their order, and each frame
// takes from the front at most one change of each button and key: a press and its release never fall
// into one frame, and no press is lost.
//
// One frame takes events of one kind only (button changes, key changes or characters), so that what
// the toolkit sees in a frame happened in that order: text typed after a key waits for the frame after
// the key, a key after a click for the frame after the click. Button changes of one frame all happened
// at one pointer position; a change at another position waits for the next frame.
//
// Not thread-safe: the window system's callbacks and the frames both run on the main thread.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace launcher::gui {

class InputQueue {
 public:
  // The toolkit's mouse buttons (0 the left one) and key codes.
  static constexpr std::size_t kButtons = 5;
  static constexpr std::size_t kKeys = 512;

  // A pointer position in the window, in the window system's units.
  struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(Point, Point) = default;
  };

  // What one frame takes.
  struct Frame {
    bool changed = false;          // a button or key changed, or characters came
    std::optional<Point> pointer;  // where the pointer was at this frame's button changes
    std::u32string text;           // the characters, in order
  };

  // A button pressed (`down`) or released with the pointer at `at`. A button the toolkit lacks is
  // ignored.
  void button(int button, bool down, Point at);
  // A key pressed or released. A code outside the toolkit's keys (the window system's unknown key) is
  // ignored.
  void key(int key, bool down);
  // A character typed.
  void character(char32_t c);

  // Takes the next frame's events from the front of the queue and applies them to the buttons' and
  // keys' state. An event that changes nothing (a press of a button that is down) is dropped.
  [[nodiscard]] Frame next_frame();

  // The events that no frame has taken yet.
  [[nodiscard]] std::size_t queued() const { return events_.size(); }
  // The state after the frames so far; false for a code out of range.
  [[nodiscard]] bool button_down(std::size_t button) const { return button < kButtons && buttons_[button]; }
  [[nodiscard]] bool key_down(std::size_t key) const { return key < kKeys && keys_[key]; }

 private:
  enum class Kind : std::uint8_t { Button, Key, Character };
  struct Event {
    Kind kind;
    std::uint32_t code;  // the button, the key or the character
    bool down = false;
    Point at;
  };
  // What the frame being taken holds so far.
  struct Taking {
    std::optional<Kind> kind;
    std::bitset<kButtons> buttons;
    std::bitset<kKeys> keys;
  };

  [[nodiscard]] bool changes_nothing(const Event& event) const;
  [[nodiscard]] static bool waits(const Event& event, const Taking& taking, const Frame& frame);
  void take(const Event& event, Taking& taking, Frame& frame);

  std::deque<Event> events_;
  std::bitset<kButtons> buttons_;
  std::bitset<kKeys> keys_;
};

}  // namespace launcher::gui
