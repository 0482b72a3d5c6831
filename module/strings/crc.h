// CRC-32 (ISO-HDLC, as in ZIP) with a stored table, and CRC-16/XMODEM computed bit by bit, over
// byte buffers and C strings. The Upper forms fold each character to upper case first.
#pragma once

#include <cstdint>

// Entry i: i shifted right eight times, 0xEDB88320 XORed in after each shift that drops a 1.
extern const std::uint32_t Crc32Table[256];

std::uint32_t Crc32Buffer(const void* data, std::uint16_t size);
std::uint32_t Crc32Text(const char* source);
std::uint32_t Crc32TextUpper(const char* source);

// The running CRC-16 after one more character.
std::uint16_t Crc16Update(char c, std::uint16_t crc);
std::uint16_t Crc16Text(const char* source);
std::uint16_t Crc16TextUpper(const char* source);
std::uint16_t Crc16Buffer(const void* data, std::uint16_t size);
