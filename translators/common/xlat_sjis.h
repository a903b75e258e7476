// Shift_JIS-2004 byte arithmetic: a lead and trail byte to a JIS X 0213 plane, row and cell,
// and back. Holds no character tables; the Japanese plug-ins share it.
#pragma once

#include <cstdint>

namespace xlat {

// Plane-2 rows (1-94) carried by leads F0-FC: trail 40-9E gives the first, 9F-FC the second.
constexpr uint8_t sjis_plane2_rows[13][2] = {
    {1, 8},   {3, 4},   {5, 12},  {13, 14}, {15, 78}, {79, 80}, {81, 82},
    {83, 84}, {85, 86}, {87, 88}, {89, 90}, {91, 92}, {93, 94},
};

// Plane-2 row -> lead byte and half, the inverse of the above (lead 0: no Shift_JIS form).
constexpr struct sjis_plane2_lead_table {
  uint8_t lead[95];
  uint8_t second[95];
  constexpr sjis_plane2_lead_table() : lead(), second() {
    for (int l = 0; l < 13; ++l)
      for (int h = 0; h < 2; ++h) {
        lead[sjis_plane2_rows[l][h]] = static_cast<uint8_t>(0xF0 + l);
        second[sjis_plane2_rows[l][h]] = static_cast<uint8_t>(h);
      }
  }
} sjis_plane2_lead;

// A JIS X 0213 code: plane 1 or 2, row and cell bytes 0x21-0x7E.
struct jis_code {
  uint8_t plane;
  uint8_t row;
  uint8_t cell;
};

// lead: 81-9F or E0-FC; trail: 40-7E or 80-FC. Written without branches on the halves,
// which follow the text and would be mispredicted half of the time.
constexpr jis_code sjis_to_jis(uint32_t lead, uint32_t trail) {
  const uint32_t second = trail >= 0x9F;  // the even row of the pair
  const uint32_t cell = trail - 0x3F - (trail >= 0x80) - second * 0x5E;
  if (lead >= 0xF0)
    return {2, static_cast<uint8_t>(sjis_plane2_rows[lead - 0xF0][second] + 0x20), static_cast<uint8_t>(cell + 0x20)};
  const uint32_t pair = lead - 0x81 - (lead >= 0xE0) * 0x40;
  return {1, static_cast<uint8_t>(pair * 2 + 1 + second + 0x20), static_cast<uint8_t>(cell + 0x20)};
}

// Lead << 8 | trail of a JIS code, or 0 for a plane-2 row that Shift_JIS-2004 lacks.
constexpr uint32_t jis_to_sjis(uint32_t plane, uint32_t row_byte, uint32_t cell_byte) {
  const uint32_t row = row_byte - 0x20;
  const uint32_t cell = cell_byte - 0x20;
  uint32_t lead;
  uint32_t second;
  if (plane == 1) {
    lead = ((row + 1) >> 1) + 0x80 + (row > 62) * 0x40;
    second = (row & 1) ^ 1;
  } else {
    lead = sjis_plane2_lead.lead[row];
    second = sjis_plane2_lead.second[row];
    if (lead == 0) return 0;
  }
  const uint32_t high = cell > 63;  // the first half skips 7F
  const uint32_t trail = cell + 0x3F + high + second * (0x5F - high);
  return lead << 8 | trail;
}

constexpr bool sjis_trail_ok(uint32_t t) { return t >= 0x40 && t <= 0xFC && t != 0x7F; }

}  // namespace xlat
