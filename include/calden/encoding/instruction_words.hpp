// Layouts of every instruction word the library writes, drawn MSB to LSB,
// and the named constants. Encoders, classifiers and the decoder all read
// their fields from here.
#pragma once

#include "calden/encoding/bit_field.hpp"
#include "calden/lib/types.hpp"

namespace calden {

inline constexpr Word SEND_OPCODE = 0x78000000;
inline constexpr Word LONG_OPCODE_MASK = 0xf8000000;
inline constexpr Word OPCODE_MASK = 0xfc000000;
inline constexpr Word DELAY_XPIC_OPCODE = 0x64000000;
/// Neutral incoming-mux selection: above every physical tile number.
inline constexpr Word TILE_MUX_EXCHANGE = 0x640;
inline constexpr Word SYNC_ROW_INSTRUCTION = 0x41800003;
inline constexpr Word SYNC_ALL_INSTRUCTION = 0x41800007;
inline constexpr Word SYNC_HOST_INSTRUCTION = 0x4180000f;
inline constexpr Word RETURN_INSTRUCTION = 0x43a00000;

namespace layout {

// delay word:  0100 0000 1010 0 | 31:19 fixed | 18:0 advance - 1
namespace delay {
inline constexpr Word OPCODE = 0x40a00000;
inline constexpr Word IDENTITY_MASK = 0xfff80000;
inline constexpr BitField ADVANCE{0, 19};
/// Most cycles one plain delay word covers.
inline constexpr std::uint32_t MAX_ADVANCE = ADVANCE.max() + 1;
}  // namespace delay

// PIC delay word:  31:26 011000 | 25:19 a (advance - 1) | 18 b | 17:0 c
namespace pic_delay {
inline constexpr Word OPCODE = 0x60000000;
inline constexpr BitField ADVANCE{19, 7};
inline constexpr BitField SELECTOR{18, 1};
inline constexpr BitField VALUE{0, 18};
/// Selector and value together: the PIC control part of the word.
inline constexpr BitField CONTROL{0, 19};
inline constexpr std::uint32_t MAX_ADVANCE = ADVANCE.max() + 1;
}  // namespace pic_delay

// XPIC delay word:  31:26 011001 | 25:14 a (advance - 1) | 13 b | 12:0 c
namespace xpic_delay {
inline constexpr Word OPCODE = DELAY_XPIC_OPCODE;
inline constexpr BitField ADVANCE{14, 12};
inline constexpr BitField SELECTOR{13, 1};
inline constexpr BitField VALUE{0, 13};
/// Paired flag and value together: the XPIC control part of the word.
inline constexpr BitField CONTROL{0, 14};
inline constexpr std::uint32_t MAX_ADVANCE = ADVANCE.max() + 1;
}  // namespace xpic_delay

// send word:  31:27 01111 | 26:21 count - 1 | 20:3 source address | 2:0 send control
// Bit 2 of the send control makes the address count 8-byte units.
namespace send {
inline constexpr Word OPCODE = SEND_OPCODE;
inline constexpr BitField COUNT{21, 6};
inline constexpr BitField ADDRESS{3, 18};
inline constexpr BitField CONTROL{0, 3};
inline constexpr BitField WIDE_ITEMS{2, 1};
/// Bytes one source item occupies: a 32-bit word, or 8 bytes with WIDE_ITEMS.
inline constexpr std::uint32_t ITEM_BYTES = 4;
inline constexpr std::uint32_t WIDE_ITEM_BYTES = 8;
/// Item size of a send word, a SENDPICP first word or a send control alone.
[[nodiscard]] constexpr std::uint32_t item_bytes(Word word) {
  return WIDE_ITEMS.get(word) != 0 ? WIDE_ITEM_BYTES : ITEM_BYTES;
}
}  // namespace send

// send-off word:  31:27 01110 | 26:21 count-1 low | 20 0 | 19:14 count-1 high
//                 | 13:3 address | 2:0 send control
namespace send_off {
inline constexpr Word OPCODE = 0x70000000;
inline constexpr Word IDENTITY_MASK = 0xf8100000;
inline constexpr BitField COUNT_LOW{21, 6};
inline constexpr BitField COUNT_HIGH{14, 6};
inline constexpr BitField ADDRESS{3, 11};
inline constexpr BitField CONTROL{0, 3};
/// count - 1 is 12 bits: COUNT_LOW holds its low 6, COUNT_HIGH its high 6.
inline constexpr unsigned COUNT_SPLIT = 6;
}  // namespace send_off

// SENDPIC word:  31:27 01110 | 26:21 count - 1 | 20 1 | 19:18 selector | 17:0 value
// Selector 0/1: XPIC control (value 12:0, selector = XPIC b);
// selector 2/3: PIC control (value 17:0, selector = PIC b + 2).
namespace sendpic {
inline constexpr Word OPCODE = 0x70100000;
inline constexpr Word IDENTITY_MASK = 0xf8100000;
inline constexpr BitField COUNT{21, 6};
inline constexpr BitField SELECTOR{18, 2};
inline constexpr BitField VALUE{0, 18};
inline constexpr std::uint32_t PIC_SELECTOR_BASE = 2;
}  // namespace sendpic

// SENDPICP first word:  31:28 1111 | 27 PIC b | 26:21 count - 1
//                       | 20:3 source address | 2:0 send control
// SENDPICP second word: 31:18 XPIC control (b in 31, c in 30:18) | 17:0 PIC c
namespace sendpicp {
inline constexpr Word OPCODE = 0xf0000000;
inline constexpr Word IDENTITY_MASK = 0xf0000000;
inline constexpr BitField PIC_SELECTOR{27, 1};
inline constexpr BitField COUNT{21, 6};
inline constexpr BitField ADDRESS{3, 18};
inline constexpr BitField CONTROL{0, 3};
inline constexpr BitField PAYLOAD_XPIC{18, 14};
inline constexpr BitField PAYLOAD_PIC{0, 18};
}  // namespace sendpicp

// sync word:  0x418000 | 7:0 operand
namespace sync {
inline constexpr Word OPCODE = 0x41800000;
inline constexpr Word IDENTITY_MASK = 0xffffff00;
inline constexpr BitField OPERAND{0, 8};
}  // namespace sync

// Scalar words: 31:24 opcode | 23:20 first register | ...
inline constexpr BitField REGISTER_A{20, 4};
inline constexpr BitField REGISTER_B{16, 4};
inline constexpr BitField REGISTER_C{12, 4};

namespace setzi {
inline constexpr Word OPCODE = 0x19000000;  // 23:20 register | 19:0 immediate
inline constexpr BitField IMMEDIATE{0, 20};
}  // namespace setzi
namespace br {
inline constexpr Word OPCODE = 0x43000000;  // 23:20 register
}
namespace put_special {
inline constexpr Word OPCODE = 0x43008000;  // 23:20 register | 7:0 special
inline constexpr BitField SPECIAL{0, 8};
inline constexpr Word FROM_M8 = 0x43808000;
}  // namespace put_special
namespace call {
inline constexpr Word OPCODE = 0x18000000;  // 23:20 return register | 18:0 target / 4
inline constexpr BitField TARGET{0, 19};
}  // namespace call
namespace brz {
inline constexpr Word OPCODE = 0x13000000;  // 23:20 register | 18:0 target / 4
inline constexpr BitField TARGET{0, 19};
}  // namespace brz
namespace ld32 {
inline constexpr Word OPCODE = 0x01000000;  // 23:20 base | 19:16 dest | 15:12 delta | 11:0 offset
inline constexpr BitField WORD_OFFSET{0, 12};
}  // namespace ld32
namespace st32 {
inline constexpr Word OPCODE = 0x4f000000;  // 23:20 base | 19:16 source | 15:12 delta | 11:0 offset
}
namespace add {
inline constexpr Word OPCODE = 0x22000000;  // 23:20 source | 19:16 dest | 15:0 signed immediate
inline constexpr BitField IMMEDIATE{0, 16};
}  // namespace add
namespace and_immediate {
inline constexpr Word OPCODE = 0x42000000;  // 23:20 source | 19:16 dest | 15:12 0 | 11:0 immediate
inline constexpr BitField IMMEDIATE{0, 12};
}  // namespace and_immediate
namespace shl {
inline constexpr Word OPCODE = 0x4200a000;  // 23:20 source | 19:16 dest | 15:12 0xa | 11:0 immediate
}

}  // namespace layout
}  // namespace calden
