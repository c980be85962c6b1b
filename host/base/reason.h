// A check's answer: why it refuses what it was given, or nothing when it
// passes; and what a step that makes something returns: the thing, or why
// it could not be made. Checks and such steps in every part return one of
// these and neither throw nor end the run; the caller that cannot go on
// makes a Failure of the reason (exit_status.h), with the exit status and
// the words only it knows.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace simhost {

using Reason = std::optional<std::string>;

// Why a Made<T> holds nothing: `return Refusal{"..."};`.
struct Refusal {
    std::string reason;
};

// The thing made, or the reason it could not be, read as an optional is
// (tested, then * or ->), with reason() when it is empty.
template <class T>
class Made {
  public:
    Made(T value) : value_(std::move(value)) {}
    Made(Refusal refusal) : reason_(std::move(refusal.reason)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Empty when it holds the thing.
    const std::string& reason() const { return reason_; }

  private:
    std::optional<T> value_;
    std::string reason_;
};

}  // namespace simhost
