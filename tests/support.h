// Shared helpers for the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/runtime/state.h"

// Each test gets a fresh state whose error method is silent, so raised
// errors reach the test as IxoError at a protected point.
class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    openState();
    currentState->errorMethod = makeNil();
  }
  void TearDown() override { closeState(); }
};

// The message an operation raises, or "<no error>".
template <class Work>
std::string raisedMessage(Work&& work) {
  ProtectedPoint point{};
  ProtectedPoint* saved = currentState->protectedPoint;
  currentState->protectedPoint = &point;
  std::string message = "<no error>";
  try {
    work();
  } catch (const IxoError& e) {
    message = e.what();
  }
  currentState->protectedPoint = saved;
  return message;
}
