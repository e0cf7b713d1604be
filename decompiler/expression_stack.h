// The expression stack of a walk: a mirror of the virtual machine's stack.
// Every instruction pushes or pops it, so those stay inline: the slots keep
// their room once used, and a push into one is a move.
#pragma once

#include <cstddef>
#include <vector>

#include "decompiler/expression.h"

class ExprStack {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  ExprPtr& back() { return slots_[size_ - 1]; }
  const ExprPtr& back() const { return slots_[size_ - 1]; }
  ExprPtr& operator[](size_t i) { return slots_[i]; }
  const ExprPtr& operator[](size_t i) const { return slots_[i]; }
  const ExprPtr* begin() const { return slots_.data(); }
  const ExprPtr* end() const { return slots_.data() + size_; }

  void push_back(ExprPtr e) {
    if (size_ < slots_.size())
      slots_[size_] = std::move(e);
    else
      slots_.push_back(std::move(e));
    size_++;
  }
  // Frees the top value unless it was moved out.
  void pop_back() { slots_[--size_].reset(); }
  void clear() {
    for (size_t i = 0; i < size_; i++) slots_[i].reset();
    size_ = 0;
  }

 private:
  std::vector<ExprPtr> slots_;  // the first size_ hold the values, the rest are empty
  size_t size_ = 0;
};
