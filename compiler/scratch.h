// Scratch arrays of the compiler's tools: grown on demand, kept between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object/memory.h"

template <class T>
struct Scratch {
  T* data = nullptr;
  int32_t capacity = 0;
  // Room for count elements; earlier contents are kept only up to the old capacity.
  T* reserve(int32_t count) {
    if (count > capacity) {
      int32_t grown = capacity > count / 2 ? capacity * 2 : count;
      data = static_cast<T*>(reallocBlock(data, sizeof(T) * size_t(grown)));
      capacity = grown;
    }
    return data;
  }
};
