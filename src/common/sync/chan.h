// A FIFO queue between threads with a fixed capacity. Capacity 0 is a
// hand-over: a sender waits until a receiver takes its value. Non-blocking
// puts and takes never wait; a closed queue still hands out what it holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "common/sync/waiter.h"

namespace common {

class Select;

// final: destroyed only as itself, never through its Source base.
template <typename T>
class Chan final : private internal::Source {
 public:
  // A queue holding at most `capacity` values that no receiver has taken.
  explicit Chan(size_t capacity) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Puts `v`, waiting for room (or, at capacity 0, for a receiver to take it).
  // False when the queue is closed before or while waiting; `v` is then dropped.
  bool Send(T v) {
    internal::Waiter w;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      if (HandToReceiver(v)) return true;
      if (buf_.size() < cap_) {
        buf_.push_back(std::move(v));
        return true;
      }
      sendq_.push_back({&w, &v});
    }
    // Whoever fires the waiter has already removed it from sendq_.
    return w.Wait(std::nullopt, kClosed) == kTaken;
  }

  // Puts `v` only if that needs no wait: room in the queue, or at capacity 0 a
  // receiver already waiting. False otherwise and when closed.
  bool TrySend(T v) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    if (HandToReceiver(v)) return true;
    if (buf_.size() >= cap_) return false;
    buf_.push_back(std::move(v));
    return true;
  }

  // Takes the oldest value, waiting for one; nullopt once closed and empty.
  std::optional<T> Recv() {
    std::optional<T> out;
    internal::Waiter w;
    Attach(&w, 0, &out);
    w.Wait(std::nullopt, 0);
    Detach(&w);
    return out;
  }

  // Takes the oldest value if one is there (or a sender is waiting to hand one
  // over); nullopt otherwise.
  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<T> out;
    TakeLocked([&](T& v) {
      out.emplace(std::move(v));
      return true;
    });
    return out;
  }

  // Closes the queue: waiting senders fail, waiting receivers get nullopt.
  // Values already queued can still be taken. Later calls do nothing.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& r : recvq_) r.w->Fire(r.index);
    recvq_.clear();
    for (auto& s : sendq_) s.w->Fire(kClosed);
    sendq_.clear();
  }

  // The number of values queued.
  size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return buf_.size();
  }
  size_t capacity() const { return cap_; }

 private:
  friend class Select;
  static constexpr int kClosed = 0;
  static constexpr int kTaken = 1;

  struct Receiver {
    internal::Waiter* w;
    int index;
    std::optional<T>* slot;
  };
  struct Sender {
    internal::Waiter* w;
    T* value;
  };

  // Gives `v` to the first receiver still waiting; `v` is untouched if none.
  bool HandToReceiver(T& v) {
    while (!recvq_.empty()) {
      Receiver r = recvq_.front();
      recvq_.pop_front();
      if (r.w->Fire(r.index, [&] { r.slot->emplace(std::move(v)); })) return true;
    }
    return false;
  }

  // Offers the oldest value (queued, or held by a waiting sender) to `take`,
  // which answers whether it took it; a taken value leaves the queue and, if
  // that made room, the first waiting sender's value moves in.
  template <typename F>
  bool TakeLocked(F&& take) {
    if (!buf_.empty()) {
      if (!take(buf_.front())) return false;
      buf_.pop_front();
      while (!sendq_.empty() && buf_.size() < cap_) {
        Sender s = sendq_.front();
        sendq_.pop_front();
        s.w->Fire(kTaken, [&] { buf_.push_back(std::move(*s.value)); });
      }
      return true;
    }
    if (sendq_.empty()) return false;
    Sender s = sendq_.front();
    if (!take(*s.value)) return false;
    sendq_.pop_front();
    s.w->Fire(kTaken);
    return true;
  }

  void Attach(internal::Waiter* w, int index, void* slot) override {
    auto* out = static_cast<std::optional<T>*>(slot);
    std::lock_guard<std::mutex> lock(mu_);
    bool took =
        TakeLocked([&](T& v) { return w->Fire(index, [&] { out->emplace(std::move(v)); }); });
    if (took) return;
    if (closed_) {
      w->Fire(index);
    } else if (!w->Fired()) {
      recvq_.push_back({w, index, out});
    }
  }

  void Detach(internal::Waiter* w) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(recvq_, [w](const Receiver& r) { return r.w == w; });
  }

  mutable std::mutex mu_;
  const size_t cap_;
  std::deque<T> buf_;
  std::deque<Receiver> recvq_;
  std::deque<Sender> sendq_;
  bool closed_ = false;
};

}  // namespace common
