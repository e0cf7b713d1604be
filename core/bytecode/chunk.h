// Constants of the binary chunk format, shared by its writer and reader.
#pragma once

#include <cstdint>

constexpr uint8_t kChunkMark = 0x1B;
constexpr char kChunkSignature[] = "Ixo";
constexpr uint8_t kChunkVersion = 0x31;
constexpr uint8_t kChunkNumberSize = 4;
constexpr uint8_t kChunkNumberFormat = 0x46;
constexpr uint8_t kChunkTestBytes[3] = {0x0A, 0xBF, 0x17};
// Every stored string byte is XORed with this mask.
constexpr uint8_t stringMask = 0xFF;

// Constant type bytes, and the markers of the sub-function list.
constexpr uint8_t kConstNil = 0x07;
constexpr uint8_t kConstFunction = 'F';
constexpr uint8_t kConstString = 'S';
constexpr uint8_t kConstNumber = 'N';
constexpr uint8_t kSubFunction = '#';
constexpr uint8_t kSubFunctionsEnd = '$';
