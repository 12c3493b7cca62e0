// The built-in microcode database. Every known microcode version is an entry; every entry is a
// candidate of exactly one text row and one data row, and no text row shares more than one entry
// with a data row, so a pair of matching rows names at most one entry. Rows list several
// candidates where versions share the bytes a row hashes. Digests are given for the game
// publisher's own microcodes; the other rows keep their place in the structure without one.

#include "vexil/gbi_database.h"

#include <algorithm>
#include <iterator>

namespace Vexil {

namespace {

// Turns three compile-time tables into the run-time lists that tie microcode versions to the sizes
// and digests of their text and data. The constructor copies the entries first, then builds each
// row by replacing candidate names with indices into entryList, and last sorts the rows by size.
// Rows that carry a digest are also listed by position in textDigests and dataDigests, so those
// lists must be rebuilt whenever a row list changes order. Later additions follow the same path:
// an entry is appended and its index returned, and a row is inserted at its place by size and the
// digest list recomputed.
struct EntrySpec {
    std::string_view name;
    GBIFamily family;
    // Set to 1 on every entry whose name carries NoN and to 0 on the others, in each family, the
    // unsupported one included.
    uint8_t noNearClipping;
    // Set only for F3DEX2.fifo 2.04H and F3DEX2.NoN.fifo 2.08H. The H in a name does not decide
    // it: F3DZEX2.NoN.fifo 2.06H has 0 here.
    uint8_t special1UpdatesMatrix;
    // Set only for the POSLIGHT version of F3DEX2.fifo 2.08 and for F3DZEX2.NoN.fifo 2.08I and
    // 2.08J.
    uint8_t pointLighting;
};

// One text or data row as written in the tables. It refers to entries by name, so entries can be
// moved or inserted without renumbering rows; the names become indices only when the database is
// constructed.
struct RowSpec {
    uint32_t size;
    uint64_t hash;
    // Tells a missing digest apart from a digest value. Where this is false the hash column is
    // only a filler and must not be compared with anything.
    bool hashKnown;
    // The unused slots are null because aggregate initialization zeroes them. A row that uses all
    // three slots, such as the first text row, has no null at its end, so loops must stop at the
    // array bound. A version shared by a fourth entry needs a larger array here.
    const char* candidates[3]; // null after the last
};

// The position in this table becomes the entry's index in entryList, from 0 to 110. Names are the
// keys that rows use, so each must be unique: a lookup stops at the first match, and a second
// entry of the same name could not be reached by name. The first eleven entries are of the
// Unsupported family; they still have rows, so such a microcode can be told apart from an unknown
// one.
constexpr EntrySpec Entries[] = {
    {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", GBIFamily::Unsupported, 1, 0, 0},
    {"F3DTEX/A 1.23", GBIFamily::Unsupported, 0, 0, 0},
    {"F3DFLX2.fifo 2.03F.ReJ", GBIFamily::Unsupported, 0, 0, 0},
    {"F3DAM2.fifo 2.05", GBIFamily::Unsupported, 0, 0, 0},
    {"F3DEX2.fifo 2.08 (Cruis'n Exotica)", GBIFamily::Unsupported, 0, 0, 0},
    {"2.0H, 02-12-97 (S2D)", GBIFamily::Unsupported, 0, 0, 0},
    {"2.0H, 02-12-97 (S2D Variant)", GBIFamily::Unsupported, 0, 0, 0},
    {"2.0H, 02-12-97 (S2D.fifo)", GBIFamily::Unsupported, 0, 0, 0},
    {"2.0H, 02-12-97 (S2D.fifo Variant)", GBIFamily::Unsupported, 0, 0, 0},
    {"2.0D, 04-01-96 (L3D Blast Corps)", GBIFamily::Unsupported, 0, 0, 0},
    {"ZSortp 0.33", GBIFamily::Unsupported, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", GBIFamily::F3D, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D SDK 2.0F)", GBIFamily::F3D, 0, 0, 0},
    {"2.0G, 09-30-96 (F3D SDK Unknown)", GBIFamily::F3D, 0, 0, 0},
    {"2.0H, 02-12-97 (F3D SDK Unknown)", GBIFamily::F3D, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", GBIFamily::F3D, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", GBIFamily::F3D, 1, 0, 0},
    {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIFamily::F3D, 1, 0, 0},
    {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", GBIFamily::F3D, 1, 0, 0},
    {"2.0D, 04-01-96 (F3D Blast Corps)", GBIFamily::F3D, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D.fifo SM64)", GBIFamily::F3D, 0, 0, 0},
    {"2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", GBIFamily::F3D, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", GBIFamily::F3D, 0, 0, 0},
    {"2.0G, 09-30-96 (F3D Freaky Boy Proto)", GBIFamily::F3D, 0, 0, 0},
    {"2.0D, 04-01-96 (F3D WG 3D Hockey)", GBIFamily::F3D, 0, 0, 0},
    {"SW Version: 2.0G, 09-30-96 (GE007)", GBIFamily::F3DGE007, 0, 0, 0},
    {"SW Version: Unknown (PD)", GBIFamily::F3DPD, 0, 0, 0},
    {"SW Version: 2.0D, 04-01-96 (Wave Race)", GBIFamily::F3DWaveRace, 0, 0, 0},
    {"F3DEX 0.95", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 0.95", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX 0.96", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX 1.00", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLP 0.96.Rej", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX 1.21", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX 1.23 (Variant)", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX 1.21 (Variant)", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.21", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.23 (Variant)", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.21.Rej", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLP 1.21.Rej", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.22", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX 1.23", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.23", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.23.Rej", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLX 1.23.Rej (Variant)", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DLP 1.23.Rej", GBIFamily::F3DEX, 0, 0, 0},
    {"F3DEX.NoN 0.96", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.00", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DLX.NoN 1.00", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.21", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.22", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.23 (Variant)", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.21 (Variant)", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DLX.NoN 1.21", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DLX.NoN 1.23 (Variant)", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.22 (Variant)", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX.NoN 1.23", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DLX.NoN 1.23", GBIFamily::F3DEX, 1, 0, 0},
    {"F3DEX2.fifo 2.03", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DLX2.fifo 2.03.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.04", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.04H", GBIFamily::F3DEX2, 0, 1, 0},
    {"F3DEX2.fifo 2.05", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.05.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.06.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DLX2.fifo 2.05.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DLX2.fifo 2.06.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.06", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.07", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.08", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.08.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DLX2.fifo 2.08.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.fifo 2.08 (POSLIGHT)", GBIFamily::F3DEX2, 0, 0, 1},
    {"F3DEX2.xbus 2.05", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.xbus 2.07", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DLX2.xbus 2.07.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.xbus 2.08", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DLX2.xbus 2.08.Rej", GBIFamily::F3DEX2, 0, 0, 0},
    {"F3DEX2.NoN.fifo 2.03", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.04", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.05", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.05 (Brevant)", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.06", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.07", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.08", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.fifo 2.08H", GBIFamily::F3DEX2, 1, 1, 0},
    {"F3DEX2.NoN.xbus 2.06", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DEX2.NoN.xbus 2.08", GBIFamily::F3DEX2, 1, 0, 0},
    {"F3DZEX2.NoN.fifo 2.06H", GBIFamily::F3DZEX2, 1, 0, 0},
    {"F3DZEX2.NoN.fifo 2.08I", GBIFamily::F3DZEX2, 1, 0, 1},
    {"F3DZEX2.NoN.fifo 2.08J", GBIFamily::F3DZEX2, 1, 0, 1},
    {"S2DEX 1.03", GBIFamily::S2DEX, 0, 0, 0},
    {"S2DEX 1.05", GBIFamily::S2DEX, 0, 0, 0},
    {"S2DEX 1.06", GBIFamily::S2DEX, 0, 0, 0},
    {"S2DEX 1.07", GBIFamily::S2DEX, 0, 0, 0},
    {"S2DEX2.fifo 2.04", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.fifo 2.05", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.fifo 2.06", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.fifo 2.07", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.fifo 2.05 [Safe]", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.fifo 2.08", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.xbus 2.06", GBIFamily::S2DEX2, 0, 0, 0},
    {"S2DEX2.xbus 2.08", GBIFamily::S2DEX2, 0, 0, 0},
    {"L3DEX 1.00", GBIFamily::L3DEX, 0, 0, 0},
    {"L3DEX 1.21", GBIFamily::L3DEX, 0, 0, 0},
    {"L3DEX 1.23 (Variant)", GBIFamily::L3DEX, 0, 0, 0},
    {"L3DEX 1.23", GBIFamily::L3DEX, 0, 0, 0},
    {"L3DEX2.fifo 2.05", GBIFamily::L3DEX2, 0, 0, 0},
    {"L3DEX2.fifo 2.06", GBIFamily::L3DEX2, 0, 0, 0},
    {"L3DEX2.fifo 2.05 (Brevant)", GBIFamily::L3DEX2, 0, 0, 0},
    {"L3DEX2.fifo 2.08", GBIFamily::L3DEX2, 0, 0, 0},
};
// The 94 rows hold 111 candidates, one for each entry. A text row alone may leave several versions
// open: the 0x1430 row of F3DEX 1.21 also lists F3DEX 1.23 (Variant), and the data row decides
// between them. Size alone does not identify a row, since many share 0x1390. The table need not be
// in order of size, but the order of rows with equal size is kept by the sort and so carries over
// to the run-time list.
constexpr RowSpec TextRows[] = {
    {0x1400,
     0,
     false,
     {"2.0D, 04-01-96 (F3D SDK 2.0F)", "2.0G, 09-30-96 (F3D SDK Unknown)", "2.0H, 02-12-97 (F3D SDK Unknown)"}},
    {0x1408, 0, false, {"2.0D, 04-01-96 (F3D SDK 2.0E)"}},
    {0x1408, 0, false, {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", "2.0D, 04-01-96 (F3D.fifo SDK 2.0F)"}},
    {0x1410, 0, false, {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", "2.0G, 09-30-96 (F3D.NoN SDK Unknown)"}},
    {0x1410, 0, false, {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)"}},
    {0x1418, 0, false, {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)"}},
    {0x1420, 0, false, {"2.0D, 04-01-96 (F3D Blast Corps)"}},
    {0x1420, 0, false, {"2.0D, 04-01-96 (F3D.fifo SM64)", "2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)"}},
    {0x1428, 0, false, {"2.0G, 09-30-96 (F3D Freaky Boy Proto)"}},
    {0x1428, 0, false, {"2.0D, 04-01-96 (F3D WG 3D Hockey)"}},
    {0x1430, 0, false, {"SW Version: 2.0G, 09-30-96 (GE007)"}},
    {0x14B0, 0, false, {"SW Version: Unknown (PD)"}},
    {0x13F8, 0, false, {"SW Version: 2.0D, 04-01-96 (Wave Race)"}},
    {0x10B0, 0, false, {"2.0D, 04-01-96 (L3D Blast Corps)"}},
    {0x1230, 0, false, {"F3DTEX/A 1.23"}},
    {0x1630, 0, false, {"2.0H, 02-12-97 (S2D)", "2.0H, 02-12-97 (S2D Variant)"}},
    {0x1630, 0, false, {"2.0H, 02-12-97 (S2D.fifo)", "2.0H, 02-12-97 (S2D.fifo Variant)"}},
    {0x1430, 0, false, {"F3DEX 1.21", "F3DEX 1.23 (Variant)"}},
    {0x1370, 0, false, {"F3DEX 0.95"}},
    {0x1370, 0, false, {"F3DLX 0.95"}},
    {0x1378, 0, false, {"F3DEX 0.96"}},
    {0x1390, 0, false, {"F3DEX 1.00"}},
    {0x13A0, 0, false, {"F3DLP 0.96.Rej"}},
    {0x1428, 0, false, {"F3DEX 1.21 (Variant)"}},
    {0x13C0, 0, false, {"F3DLX 1.21", "F3DLX 1.23 (Variant)"}},
    {0x13C8, 0, false, {"F3DLX 1.21.Rej"}},
    {0x13A0, 0, false, {"F3DLP 1.21.Rej"}},
    {0x13C8, 0, false, {"F3DLX 1.22"}},
    {0x1430, 0, false, {"F3DEX 1.23"}},
    {0x13D0, 0, false, {"F3DLX 1.23"}},
    {0x13D0, 0, false, {"F3DLX 1.23.Rej", "F3DLX 1.23.Rej (Variant)"}},
    {0x13A0, 0, false, {"F3DLP 1.23.Rej"}},
    {0x1378, 0, false, {"F3DEX.NoN 0.96"}},
    {0x1390, 0, false, {"F3DEX.NoN 1.00"}},
    {0x1390, 0, false, {"F3DLX.NoN 1.00"}},
    {0x1430, 0, false, {"F3DEX.NoN 1.21", "F3DEX.NoN 1.23 (Variant)"}},
    {0x1428, 0, false, {"F3DEX.NoN 1.22", "F3DEX.NoN 1.22 (Variant)"}},
    {0x1428, 0, false, {"F3DEX.NoN 1.21 (Variant)"}},
    {0x13C0, 0, false, {"F3DLX.NoN 1.21", "F3DLX.NoN 1.23 (Variant)"}},
    {0x1430, 0, false, {"F3DEX.NoN 1.23"}},
    {0x13D0, 0, false, {"F3DLX.NoN 1.23"}},
    {0x1390, 0x07287E3B3682EFBBull, true, {"F3DEX2.NoN.fifo 2.05 (Brevant)"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.03"}},
    {0x13E0, 0, false, {"F3DLX2.fifo 2.03.Rej"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.04"}},
    {0x13A0, 0, false, {"F3DEX2.fifo 2.04H"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.05", "F3DEX2.fifo 2.05.Rej"}},
    {0x13A0, 0, false, {"F3DEX2.fifo 2.06.Rej"}},
    {0x13E0, 0, false, {"F3DLX2.fifo 2.05.Rej", "F3DLX2.fifo 2.06.Rej"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.06"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.07"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.08"}},
    {0x13A0, 0, false, {"F3DEX2.fifo 2.08.Rej"}},
    {0x13E8, 0, false, {"F3DLX2.fifo 2.08.Rej"}},
    {0x1410, 0, false, {"F3DEX2.fifo 2.08 (POSLIGHT)"}},
    {0x1390, 0, false, {"F3DEX2.xbus 2.05"}},
    {0x1390, 0, false, {"F3DEX2.xbus 2.07"}},
    {0x13E0, 0, false, {"F3DLX2.xbus 2.07.Rej"}},
    {0x1390, 0, false, {"F3DEX2.xbus 2.08"}},
    {0x13E8, 0, false, {"F3DLX2.xbus 2.08.Rej"}},
    {0x1390, 0, false, {"F3DEX2.NoN.fifo 2.03"}},
    {0x1390, 0, false, {"F3DEX2.NoN.fifo 2.04"}},
    {0x1390, 0, false, {"F3DEX2.NoN.fifo 2.05"}},
    {0x1390, 0, false, {"F3DEX2.NoN.fifo 2.06"}},
    {0x1390, 0, false, {"F3DEX2.NoN.fifo 2.07"}},
    {0x1390, 0, false, {"F3DEX2.NoN.fifo 2.08"}},
    {0x13A0, 0, false, {"F3DEX2.NoN.fifo 2.08H"}},
    {0x1390, 0, false, {"F3DEX2.NoN.xbus 2.06"}},
    {0x1390, 0, false, {"F3DEX2.NoN.xbus 2.08"}},
    {0x13C8, 0, false, {"F3DFLX2.fifo 2.03F.ReJ"}},
    {0x13E8, 0, false, {"F3DAM2.fifo 2.05"}},
    {0x1390, 0, false, {"F3DEX2.fifo 2.08 (Cruis'n Exotica)"}},
    {0x1630, 0, false, {"F3DZEX2.NoN.fifo 2.06H"}},
    {0x17E0, 0, false, {"F3DZEX2.NoN.fifo 2.08I", "F3DZEX2.NoN.fifo 2.08J"}},
    {0x17E0, 0, false, {"S2DEX 1.03"}},
    {0x18C0, 0, false, {"S2DEX 1.05"}},
    {0x18C0, 0, false, {"S2DEX 1.06"}},
    {0x18D0, 0, false, {"S2DEX 1.07"}},
    {0x18C0, 0, false, {"S2DEX2.fifo 2.04"}},
    {0x18C0, 0, false, {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.05 [Safe]"}},
    {0x18D0, 0, false, {"S2DEX2.fifo 2.06"}},
    {0x18D0, 0, false, {"S2DEX2.fifo 2.07"}},
    {0x18D0, 0, false, {"S2DEX2.fifo 2.08"}},
    {0x18D0, 0, false, {"S2DEX2.xbus 2.06"}},
    {0x18D0, 0, false, {"S2DEX2.xbus 2.08"}},
    {0xEA0, 0, false, {"L3DEX 1.00"}},
    {0xED0, 0, false, {"L3DEX 1.21"}},
    {0xF68, 0, false, {"L3DEX 1.23 (Variant)"}},
    {0xFA8, 0, false, {"L3DEX 1.23"}},
    {0x1190, 0x019210E4F59B27C1ull, true, {"L3DEX2.fifo 2.05 (Brevant)"}},
    {0x1188, 0, false, {"L3DEX2.fifo 2.05"}},
    {0x1198, 0, false, {"L3DEX2.fifo 2.06"}},
    {0x1190, 0, false, {"L3DEX2.fifo 2.08"}},
    {0xFF0, 0, false, {"ZSortp 0.33"}},
};
// The first five rows have two candidates and the other 100 have one, which makes 110; the
// separate row supplies the last entry. Pairing works by intersection: the first row lists F3DEX
// 1.21 and F3DEX 1.21 (Variant), while the text row lists F3DEX 1.21 and F3DEX 1.23 (Variant), so
// only F3DEX 1.21 is in both. Before adding a candidate to a row, check that no text row then
// shares two entries with it, or the pair becomes ambiguous.
constexpr RowSpec DataRows[] = {
    {0x800, 0, false, {"F3DEX 1.21", "F3DEX 1.21 (Variant)"}},
    {0x800, 0, false, {"F3DLX 1.23", "F3DLX.NoN 1.23"}},
    {0x420, 0, false, {"F3DEX2.fifo 2.07", "F3DEX2.xbus 2.07"}},
    {0x3C0, 0, false, {"S2DEX2.fifo 2.06", "S2DEX2.xbus 2.06"}},
    {0x400, 0, false, {"F3DEX2.NoN.fifo 2.06", "F3DEX2.NoN.xbus 2.06"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)"}},
    {0x800, 0, false, {"F3DTEX/A 1.23"}},
    {0x420, 0, false, {"F3DFLX2.fifo 2.03F.ReJ"}},
    {0x420, 0, false, {"F3DAM2.fifo 2.05"}},
    {0x420, 0, false, {"F3DEX2.fifo 2.08 (Cruis'n Exotica)"}},
    {0x3B0, 0, false, {"2.0H, 02-12-97 (S2D)"}},
    {0x3B0, 0, false, {"2.0H, 02-12-97 (S2D Variant)"}},
    {0x3B0, 0, false, {"2.0H, 02-12-97 (S2D.fifo)"}},
    {0x3B0, 0, false, {"2.0H, 02-12-97 (S2D.fifo Variant)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (L3D Blast Corps)"}},
    {0xFC0, 0, false, {"ZSortp 0.33"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D SDK 2.0E)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D SDK 2.0F)"}},
    {0x800, 0, false, {"2.0G, 09-30-96 (F3D SDK Unknown)"}},
    {0x800, 0, false, {"2.0H, 02-12-97 (F3D SDK Unknown)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)"}},
    {0x800, 0, false, {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D Blast Corps)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D.fifo SM64)"}},
    {0x800, 0, false, {"2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)"}},
    {0x800, 0, false, {"2.0G, 09-30-96 (F3D Freaky Boy Proto)"}},
    {0x800, 0, false, {"2.0D, 04-01-96 (F3D WG 3D Hockey)"}},
    {0x800, 0, false, {"SW Version: 2.0G, 09-30-96 (GE007)"}},
    {0x800, 0, false, {"SW Version: Unknown (PD)"}},
    {0x800, 0, false, {"SW Version: 2.0D, 04-01-96 (Wave Race)"}},
    {0x800, 0, false, {"F3DEX 0.95"}},
    {0x800, 0, false, {"F3DLX 0.95"}},
    {0x800, 0, false, {"F3DEX 0.96"}},
    {0x800, 0, false, {"F3DEX 1.00"}},
    {0x800, 0, false, {"F3DLP 0.96.Rej"}},
    {0x800, 0, false, {"F3DEX 1.23 (Variant)"}},
    {0x800, 0, false, {"F3DLX 1.21"}},
    {0x800, 0, false, {"F3DLX 1.23 (Variant)"}},
    {0x800, 0, false, {"F3DLX 1.21.Rej"}},
    {0x800, 0, false, {"F3DLP 1.21.Rej"}},
    {0x800, 0, false, {"F3DLX 1.22"}},
    {0x800, 0, false, {"F3DEX 1.23"}},
    {0x800, 0, false, {"F3DLX 1.23.Rej"}},
    {0x800, 0, false, {"F3DLX 1.23.Rej (Variant)"}},
    {0x800, 0, false, {"F3DLP 1.23.Rej"}},
    {0x800, 0, false, {"F3DEX.NoN 0.96"}},
    {0x800, 0, false, {"F3DEX.NoN 1.00"}},
    {0x800, 0, false, {"F3DLX.NoN 1.00"}},
    {0x800, 0, false, {"F3DEX.NoN 1.21"}},
    {0x800, 0, false, {"F3DEX.NoN 1.22"}},
    {0x800, 0, false, {"F3DEX.NoN 1.23 (Variant)"}},
    {0x800, 0, false, {"F3DEX.NoN 1.21 (Variant)"}},
    {0x800, 0, false, {"F3DLX.NoN 1.21"}},
    {0x800, 0, false, {"F3DLX.NoN 1.23 (Variant)"}},
    {0x800, 0, false, {"F3DEX.NoN 1.22 (Variant)"}},
    {0x800, 0, false, {"F3DEX.NoN 1.23"}},
    {0x3F0, 0, false, {"F3DEX2.fifo 2.03"}},
    {0x3F0, 0, false, {"F3DLX2.fifo 2.03.Rej"}},
    {0x3F0, 0, false, {"F3DEX2.fifo 2.04"}},
    {0x3F0, 0, false, {"F3DEX2.fifo 2.04H"}},
    {0x400, 0, false, {"F3DEX2.fifo 2.05"}},
    {0x400, 0, false, {"F3DEX2.fifo 2.05.Rej"}},
    {0x400, 0, false, {"F3DEX2.fifo 2.06.Rej"}},
    {0x400, 0, false, {"F3DLX2.fifo 2.05.Rej"}},
    {0x400, 0, false, {"F3DLX2.fifo 2.06.Rej"}},
    {0x400, 0, false, {"F3DEX2.fifo 2.06"}},
    {0x420, 0, false, {"F3DEX2.fifo 2.08"}},
    {0x420, 0, false, {"F3DEX2.fifo 2.08.Rej"}},
    {0x420, 0, false, {"F3DLX2.fifo 2.08.Rej"}},
    {0x420, 0, false, {"F3DEX2.fifo 2.08 (POSLIGHT)"}},
    {0x400, 0, false, {"F3DEX2.xbus 2.05"}},
    {0x410, 0, false, {"F3DLX2.xbus 2.07.Rej"}},
    {0x420, 0, false, {"F3DEX2.xbus 2.08"}},
    {0x420, 0, false, {"F3DLX2.xbus 2.08.Rej"}},
    {0x3F0, 0, false, {"F3DEX2.NoN.fifo 2.03"}},
    {0x3F0, 0, false, {"F3DEX2.NoN.fifo 2.04"}},
    {0x400, 0, false, {"F3DEX2.NoN.fifo 2.05"}},
    {0x420, 0xD62BDC3A200CBB35ull, true, {"F3DEX2.NoN.fifo 2.05 (Brevant)"}},
    {0x410, 0, false, {"F3DEX2.NoN.fifo 2.07"}},
    {0x420, 0, false, {"F3DEX2.NoN.fifo 2.08"}},
    {0x420, 0, false, {"F3DEX2.NoN.fifo 2.08H"}},
    {0x420, 0, false, {"F3DEX2.NoN.xbus 2.08"}},
    {0x430, 0, false, {"F3DZEX2.NoN.fifo 2.06H"}},
    {0x430, 0, false, {"F3DZEX2.NoN.fifo 2.08I"}},
    {0x430, 0, false, {"F3DZEX2.NoN.fifo 2.08J"}},
    {0x390, 0, false, {"S2DEX 1.03"}},
    {0x3B0, 0, false, {"S2DEX 1.05"}},
    {0x3B0, 0, false, {"S2DEX 1.06"}},
    {0x3B0, 0, false, {"S2DEX 1.07"}},
    {0x3C0, 0, false, {"S2DEX2.fifo 2.04"}},
    {0x3C0, 0, false, {"S2DEX2.fifo 2.05"}},
    {0x3C0, 0, false, {"S2DEX2.fifo 2.07"}},
    {0x3C0, 0, false, {"S2DEX2.fifo 2.05 [Safe]"}},
    {0x3C0, 0, false, {"S2DEX2.fifo 2.08"}},
    {0x3C0, 0, false, {"S2DEX2.xbus 2.08"}},
    {0x800, 0, false, {"L3DEX 1.00"}},
    {0x800, 0, false, {"L3DEX 1.21"}},
    {0x800, 0, false, {"L3DEX 1.23 (Variant)"}},
    {0x800, 0, false, {"L3DEX 1.23"}},
    {0x3F0, 0, false, {"L3DEX2.fifo 2.05"}},
    {0x3F0, 0x772E4F4BD7F82DEFull, true, {"L3DEX2.fifo 2.05 (Brevant)"}},
    {0x3F0, 0, false, {"L3DEX2.fifo 2.08"}},
};

// Kept in a list of its own and matched after the other data rows.
constexpr RowSpec SeparateDataRow = {0x3F0, 0, false, {"L3DEX2.fifo 2.06"}};

// Compile-time counterpart of findEntry, working on the table instead of entryList. The comparison
// is exact, with case, spaces and bracketed suffixes included.
constexpr bool isEntryName(std::string_view name) {
    for (const EntrySpec& entry : Entries) {
        if (entry.name == name) {
            return true;
        }
    }
    return false;
}

// Checks every candidate of a table while compiling, so a misspelled name stops the build. The
// array is taken by reference to keep its length, which is why a single row such as
// SeparateDataRow cannot be passed.
template <size_t N>
constexpr bool candidatesAreEntries(const RowSpec (&rows)[N]) {
    for (const RowSpec& row : rows) {
        for (const char* name : row.candidates) {
            // The null test has to come first, because isEntryName builds a string_view from the
            // pointer and that needs a real string. Null slots count as valid.
            if (name != nullptr && !isEntryName(name)) {
                return false;
            }
        }
    }
    return true;
}

// The three counts catch a row lost or doubled by accident in an edit. When a version is added on
// purpose, the count of each table that grew has to change with it.
static_assert(std::size(Entries) == 111);
static_assert(std::size(TextRows) == 94);
static_assert(std::size(DataRows) == 105);
// The constructor relies on this check when it dereferences the result of findEntry. The separate
// row's name is repeated here by hand, so a change of its candidate must be made in both places.
static_assert(candidatesAreEntries(TextRows) && candidatesAreEntries(DataRows) && isEntryName("L3DEX2.fifo 2.06"));

// The one order used for both sorting and inserting. Rows of equal size compare false both ways,
// so they count as equivalent and neither the hash nor the candidates affect their order. If the
// sort and the insertion used different orders, the binary search in insertSorted would no longer
// be valid.
bool sizeBefore(const GBIHashRow& a, const GBIHashRow& b) { return a.size < b.size; }

} // namespace

// The steps depend on each other: entries must exist before rows can look up their names, rows
// must be complete before they are sorted, and digest positions can be taken only from the sorted
// lists.
GBIDatabase::GBIDatabase() {
    entryList.reserve(std::size(Entries));
    for (const EntrySpec& spec : Entries) {
        // The braces fill GBIEntry by position, so the order of these five values must follow the
        // order of its members. The three flags share one type, and a swap among them would
        // compile without complaint. The name is copied into a string.
        entryList.push_back(GBIEntry{std::string(spec.name), spec.family, spec.noNearClipping,
                                     spec.special1UpdatesMatrix, spec.pointLighting});
    }
    // Converts a table row to its run-time form. It captures this because findEntry searches the
    // entryList filled just above; called any earlier, the lookup would find nothing.
    const auto makeRow = [this](const RowSpec& spec) {
        GBIHashRow row;
        row.size = spec.size;
        // Without a known digest row.hash stays empty, and digestRows later passes over the row.
        // Copying the filler instead would turn it into a digest that could be compared.
        if (spec.hashKnown) {
            row.hash = spec.hash;
        }
        for (const char* name : spec.candidates) {
            if (name != nullptr) {
                // The optional is dereferenced without a test because the static assertions have
                // proved that each name is in Entries, and the loop above has copied all of
                // Entries. The stored index stays valid as more entries come in, since addEntry
                // only appends.
                row.candidates.push_back(*findEntry(name));
            }
        }
        return row;
    };
    for (const RowSpec& spec : TextRows) {
        textList.push_back(makeRow(spec));
    }
    for (const RowSpec& spec : DataRows) {
        dataList.push_back(makeRow(spec));
    }
    // This row goes into neither dataList nor dataDigests, so sorting and addDataRow leave it
    // alone. Code that walks only dataList will not meet L3DEX2.fifo 2.06.
    separateRow = makeRow(SeparateDataRow);
    // A stable sort keeps rows of equal size in table order, which makes their sequence
    // predictable. A plain sort could arrange the many 0x1390 rows differently from one library to
    // another.
    std::stable_sort(textList.begin(), textList.end(), sizeBefore);
    std::stable_sort(dataList.begin(), dataList.end(), sizeBefore);
    // Taken after the sort because the result holds positions. For the built-in text rows it is 7
    // and 18: seven rows are smaller than the 0x1190 row with a digest, and fifteen smaller rows
    // plus three earlier ones of equal size precede the 0x1390 row with a digest.
    textDigests = digestRows(textList);
    dataDigests = digestRows(dataList);
}

// Collects the positions of the rows that have a digest, in rising order and therefore also in
// order of size when the list is sorted. The result describes the list only as it is now;
// inserting a row before a listed one makes that position wrong. A list with no digests gives an
// empty result.
std::vector<uint32_t> GBIDatabase::digestRows(const std::vector<GBIHashRow>& list) {
    std::vector<uint32_t> rows;
    for (uint32_t i = 0; i < list.size(); i++) {
        if (list[i].hash.has_value()) {
            rows.push_back(i);
        }
    }
    return rows;
}

// Takes the entry by value and moves it into the list. No check for a name already present is
// made; with a duplicate, findEntry keeps returning the earlier entry, while the new one can still
// be reached through the returned index.
uint32_t GBIDatabase::addEntry(GBIEntry entry) {
    entryList.push_back(std::move(entry));
    // The index of the entry just appended, for use in a row's candidates. After the built-in 111
    // entries the first added one gets 111.
    return uint32_t(entryList.size() - 1);
}

// Requires a list already ordered by sizeBefore and keeps it so. It does not touch the digest
// positions, so a caller that changes textList or dataList must recompute them afterwards.
void GBIDatabase::insertSorted(std::vector<GBIHashRow>& list, GBIHashRow row) {
    // The upper bound lies behind all rows of the same size, so an added row never comes before a
    // built-in one of equal size. A text row of 0x1390, for example, goes after the last 0x1390
    // row and before the first 0x13A0 row. The place is found before the row is moved from, since
    // the search reads its size.
    const auto after = std::upper_bound(list.begin(), list.end(), row, sizeBefore);
    list.insert(after, std::move(row));
}

// The candidates must already be indices into entryList, so add the entry first and use the index
// that addEntry returns. They are not checked here. A row without a hash is accepted too, but
// appears only in textList.
void GBIDatabase::addTextRow(GBIHashRow row) {
    insertSorted(textList, std::move(row));
    // Recomputed in full because an insertion shifts every later position. A new row of size
    // 0x1180 in the built-in list would move the digest positions from 7 and 18 to 8 and 19.
    textDigests = digestRows(textList);
}

// Same steps as for a text row, on the data side. To let an added version be named by a pair of
// rows, its index must be a candidate in both a text row and a data row.
void GBIDatabase::addDataRow(GBIHashRow row) {
    insertSorted(dataList, std::move(row));
    dataDigests = digestRows(dataList);
}

// Linear search by exact name that returns the first match as an index into entryList. Entries
// added at run time are found as well as the built-in ones.
std::optional<uint32_t> GBIDatabase::findEntry(std::string_view name) const {
    for (uint32_t i = 0; i < entryList.size(); i++) {
        if (entryList[i].name == name) {
            return i;
        }
    }
    // An unknown name gives an empty optional, so callers with names from outside the checked
    // tables must test the result before using it.
    return std::nullopt;
}

} // namespace Vexil
