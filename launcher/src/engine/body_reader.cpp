#include "engine/body_reader.hpp"

#include <thread>
#include <utility>

#include "platform/process.hpp"

namespace launcher::body_reader {
namespace {

// Live reader threads; a plain atomic, so nothing of it is destroyed at exit.
std::atomic<std::size_t> g_live_readers{0};

void reader_main(ReadFn read, std::shared_ptr<Channel> channel) {
  platform::name_this_thread("download-body");
  try {
    read(*channel);
  } catch (...) {
    // A reader that fails in itself just stops; the transfer loop sees it gone.
  }
  read = nullptr;
  channel->close_sender();
  channel.reset();
  g_live_readers.fetch_sub(1);
}

}  // namespace

bool Channel::send(Message message) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return queue_.size() < kQueueSlots || receiver_gone_.load(); });
  if (receiver_gone_.load()) {
    return false;
  }
  queue_.push_back(std::move(message));
  ready_.notify_one();
  return true;
}

Channel::Wait Channel::receive(Message& out, Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || sender_gone_; });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return Wait::Got;
  }
  return sender_gone_ ? Wait::SenderGone : Wait::Nothing;
}

void Channel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_.store(true);
  queue_.clear();
  room_.notify_all();
}

void Channel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_gone_ = true;
  ready_.notify_all();
}

std::optional<Clock::time_point> Channel::request_sent() const {
  const auto ticks = sent_at_.load();
  if (ticks == kNotSent) {
    return std::nullopt;
  }
  return Clock::time_point(Clock::duration(ticks));
}

Response::~Response() {
  if (channel_) {
    channel_->close_receiver();
  }
}

std::expected<Response, std::error_code> start(ReadFn read) {
  auto channel = std::make_shared<Channel>();
  g_live_readers.fetch_add(1);
  try {
    std::thread(reader_main, std::move(read), channel).detach();
  } catch (const std::system_error& error) {
    g_live_readers.fetch_sub(1);
    return std::unexpected(error.code());
  }
  return Response(std::move(channel));
}

std::size_t live_readers() { return g_live_readers.load(); }

}  // namespace launcher::body_reader
