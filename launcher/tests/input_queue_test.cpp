#include "gui/input_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using launcher::gui::InputQueue;
using Point = InputQueue::Point;

// Key codes as the window system numbers them.
constexpr int kA = 65;
constexpr int kBackspace = 259;
constexpr int kLeftCtrl = 341;
constexpr int kLeft = 0;
constexpr int kRight = 1;
constexpr Point kHere{10, 20};
constexpr Point kThere{30, 40};

// The frames until the queue is empty, each as what is down after it, the characters it took and the
// pointer of its button changes: "b0 k65 'ab' @10,20".
std::vector<std::string> frames(InputQueue& queue) {
  std::vector<std::string> out;
  while (queue.queued() > 0) {
    const InputQueue::Frame frame = queue.next_frame();
    if (!frame.changed) break;
    std::string text;
    for (std::size_t b = 0; b < InputQueue::kButtons; ++b) {
      if (queue.button_down(b)) text += "b" + std::to_string(b) + " ";
    }
    for (std::size_t k = 0; k < InputQueue::kKeys; ++k) {
      if (queue.key_down(k)) text += "k" + std::to_string(k) + " ";
    }
    if (!frame.text.empty()) text += "'" + std::string(frame.text.begin(), frame.text.end()) + "' ";
    if (frame.pointer) {
      text += "@" + std::to_string(static_cast<int>(frame.pointer->x)) + "," +
              std::to_string(static_cast<int>(frame.pointer->y)) + " ";
    }
    out.push_back(text.empty() ? "-" : text.substr(0, text.size() - 1));
  }
  return out;
}

TEST(InputQueue, APressAndItsReleaseInOneBurstFallIntoTwoFrames) {
  InputQueue clicks;
  clicks.button(kLeft, true, kHere);
  clicks.button(kLeft, false, kHere);
  EXPECT_EQ(frames(clicks), (std::vector<std::string>{"b0 @10,20", "@10,20"}));

  InputQueue taps;
  taps.key(kBackspace, true);
  taps.key(kBackspace, false);
  EXPECT_EQ(frames(taps), (std::vector<std::string>{"k259", "-"}));
  // Nothing is left for a further frame.
  EXPECT_FALSE(taps.next_frame().changed);
}

TEST(InputQueue, EachFrameChangesEachButtonAndKeyOnceAndKeepsOneKind) {
  struct Case {
    const char* name;
    void (*burst)(InputQueue&);
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      // A combination: the modifier and the key are down together in one frame.
      {"ctrl+a",
       [](InputQueue& q) {
         q.key(kLeftCtrl, true);
         q.key(kA, true);
         q.key(kA, false);
         q.key(kLeftCtrl, false);
       },
       {"k65 k341", "-"}},
      // A typed character comes in the frame after its key's press, the release after it.
      {"typed",
       [](InputQueue& q) {
         q.key(kA, true);
         q.character(U'a');
         q.character(U'b');
         q.key(kA, false);
       },
       {"k65", "k65 'ab'", "-"}},
      // Text typed after a Backspace is not taken before it.
      {"backspace then text",
       [](InputQueue& q) {
         q.key(kBackspace, true);
         q.key(kBackspace, false);
         q.character(U'c');
       },
       {"k259", "-", "'c'"}},
      // Two clicks at two places: each change in a frame of its own, at its own place.
      {"double click moved",
       [](InputQueue& q) {
         q.button(kLeft, true, kHere);
         q.button(kLeft, false, kHere);
         q.button(kLeft, true, kThere);
         q.button(kLeft, false, kThere);
       },
       {"b0 @10,20", "@10,20", "b0 @30,40", "@30,40"}},
      // Two buttons at one place change together; at another place the second waits.
      {"two buttons",
       [](InputQueue& q) {
         q.button(kLeft, true, kHere);
         q.button(kRight, true, kHere);
         q.button(kRight, false, kThere);
       },
       {"b0 b1 @10,20", "b0 @30,40"}},
      // A key after a click waits for the frame after the click.
      {"click then key",
       [](InputQueue& q) {
         q.button(kLeft, true, kHere);
         q.key(kA, true);
         q.button(kLeft, false, kHere);
       },
       {"b0 @10,20", "b0 k65", "k65 @10,20"}},
      // What changes nothing is dropped; codes the toolkit lacks are ignored.
      {"nothing to change",
       [](InputQueue& q) {
         q.button(kLeft, false, kHere);
         q.key(kA, false);
         q.button(7, true, kHere);
         q.button(-1, true, kHere);
         q.key(-1, true);
         q.key(static_cast<int>(InputQueue::kKeys), true);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputQueue queue;
    c.burst(queue);
    EXPECT_EQ(frames(queue), c.frames);
    EXPECT_EQ(queue.queued(), 0u);
  }
}

TEST(InputQueue, EventsThatCameBetweenFramesWaitTheirTurnBehindOlderOnes) {
  InputQueue queue;
  queue.key(kA, true);
  queue.key(kA, false);
  ASSERT_TRUE(queue.next_frame().changed);
  EXPECT_EQ(queue.queued(), 1u);
  // A press that comes now is taken after the release that was already waiting.
  queue.key(kA, true);
  EXPECT_EQ(frames(queue), (std::vector<std::string>{"-", "k65"}));
  EXPECT_TRUE(queue.key_down(kA));
  EXPECT_FALSE(queue.key_down(InputQueue::kKeys));
  EXPECT_FALSE(queue.button_down(InputQueue::kButtons));
}

}  // namespace
