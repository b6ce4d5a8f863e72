/*
 * Damaged and hostile dictionaries: a table of named damages, each refused
 * with its code, and a bounded random-mutation run in which every mutant
 * either loads into tables that keep every reference inside its table, slot
 * and page, or is refused with an error code.
 */
#include "dict_fixture.h"

#include <functional>

namespace {

using DictDamage = DictTest;

// One damage applied to the dictionary's structured form before it is encoded. Working on rows and
// named fields keeps the file well formed apart from the one value changed, so a refusal can be
// traced to that value.
struct NamedDamage {
  const char *name;
  // Edits the description in place. Setting count_override makes a header count disagree with the
  // rows written, as when the header claims 7 fields and the table holds 6.
  std::function<void(dbd::Dbd &)> apply;
  // The exact status the load must return: 0 for the undamaged control, an error code for the
  // others.
  int32_t want;
};

// Row numbers in the table refer to the rows of sample_shop, so a change to that sample can turn a
// damage into a different one, or into none at all.
TEST_F(DictDamage, NamedDamagesAreRefused)
{
  // The control comes first because a loader that refused everything would pass all the other
  // entries. The count of 256 files is the one damage answered with S_ALIGNMENT; the rest expect
  // S_INCOMPAT. The 600-byte slot case also lowers the slot count to 1, so that a single slot is
  // already too big.
  const NamedDamage damages[] = {
      {"sound (control)", [](dbd::Dbd &) {}, 0},
      {"256 files", [](dbd::Dbd &d) { d.count_override[dbd::FILES] = 256; }, S_ALIGNMENT},
      {"header says one field more",
       [](dbd::Dbd &d) { d.count_override[dbd::FIELDS] = 7; }, S_INCOMPAT},
      {"negative record count",
       [](dbd::Dbd &d) { d.count_override[dbd::RECS] = -1; }, S_INCOMPAT},
      {"page size 0", [](dbd::Dbd &d) { d.page_size = 0; }, S_INCOMPAT},
      {"page size negative", [](dbd::Dbd &d) { d.page_size = -512; }, S_INCOMPAT},
      {"page smaller than page zero's content",
       [](dbd::Dbd &d) { d.page_size = 67; }, S_INCOMPAT},
      {"file page size 0", [](dbd::Dbd &d) { d.files[0].page_size = 0; }, S_INCOMPAT},
      {"data slots overflow the page",
       [](dbd::Dbd &d) { d.files[0].slots = 9; }, S_INCOMPAT},
      {"slot larger than the page",
       [](dbd::Dbd &d) { d.files[0].slot_size = 600; d.files[0].slots = 1; }, S_INCOMPAT},
      {"key page cannot hold slots, header and final pointer",
       [](dbd::Dbd &d) { d.files[1].slots = 17; }, S_INCOMPAT},
      {"key file with two slots per page",
       [](dbd::Dbd &d) { d.files[1].slots = 2; }, S_INCOMPAT},
      {"negative slot count", [](dbd::Dbd &d) { d.files[1].slots = -16; }, S_INCOMPAT},
      {"key slot too small for its key",
       [](dbd::Dbd &d) { d.files[1].slot_size = 29; }, S_INCOMPAT},
      {"file type letter", [](dbd::Dbd &d) { d.files[0].type = 'x'; }, S_INCOMPAT},
      {"file stored open", [](dbd::Dbd &d) { d.files[0].state = 'o'; }, S_INCOMPAT},
      {"file name fills all 48 bytes",
       [](dbd::Dbd &d) { d.files[0].name = std::string(48, 'n'); }, S_INCOMPAT},
      {"empty file name", [](dbd::Dbd &d) { d.files[0].name = ""; }, S_INCOMPAT},
      {"record in a key file", [](dbd::Dbd &d) { d.recs[1].file = 1; }, S_INCOMPAT},
      {"record file out of range", [](dbd::Dbd &d) { d.recs[1].file = 2; }, S_INCOMPAT},
      {"record slot longer than the file's",
       [](dbd::Dbd &d) { d.recs[1].slot_len = 63; }, S_INCOMPAT},
      {"data offset inside the header",
       [](dbd::Dbd &d) { d.recs[2].data_offset = 4; }, S_INCOMPAT},
      {"field count -2", [](dbd::Dbd &d) { d.recs[0].field_count = -2; }, S_INCOMPAT},
      {"fields past the table", [](dbd::Dbd &d) { d.recs[2].field_count = 5; }, S_INCOMPAT},
      {"field of another record in the range",
       [](dbd::Dbd &d) { d.recs[1].field_count = 3; }, S_INCOMPAT},
      {"field type letter", [](dbd::Dbd &d) { d.flds[1].type = 'z'; }, S_INCOMPAT},
      {"key kind not a letter", [](dbd::Dbd &d) { d.flds[1].key = 0; }, S_INCOMPAT},
      {"field past the slot end", [](dbd::Dbd &d) { d.flds[1].offset = 60; }, S_INCOMPAT},
      {"field before the data", [](dbd::Dbd &d) { d.flds[1].offset = 2; }, S_INCOMPAT},
      {"negative field length", [](dbd::Dbd &d) { d.flds[1].len = -4; }, S_INCOMPAT},
      {"negative dimension", [](dbd::Dbd &d) { d.flds[0].d0 = -1; }, S_INCOMPAT},
      {"field's record out of range", [](dbd::Dbd &d) { d.flds[1].rec = 3; }, S_INCOMPAT},
      {"key field in a data file", [](dbd::Dbd &d) { d.flds[0].keyfile = 0; }, S_INCOMPAT},
      {"key file out of range", [](dbd::Dbd &d) { d.flds[0].keyfile = 9; }, S_INCOMPAT},
      {"duplicate key number", [](dbd::Dbd &d) { d.flds[3].keyno = 0; }, S_INCOMPAT},
      {"key number past the key fields",
       [](dbd::Dbd &d) { d.flds[3].keyno = 3; }, S_INCOMPAT},
      {"compound key that is not a key",
       [](dbd::Dbd &d) { d.flds[5].key = 'n'; }, S_INCOMPAT},
      {"compound key entry out of range",
       [](dbd::Dbd &d) { d.flds[5].offset = 2; }, S_INCOMPAT},
      {"compound key pointing at another field's entry",
       [](dbd::Dbd &d) { d.keys[0].field = 3; }, S_INCOMPAT},
      {"key component of another record type",
       [](dbd::Dbd &d) { d.keys[1].component = 1; }, S_INCOMPAT},
      {"key component outside the compound value",
       [](dbd::Dbd &d) { d.keys[1].offset = 5; }, S_INCOMPAT},
      {"key order letter", [](dbd::Dbd &d) { d.keys[0].order = 'x'; }, S_INCOMPAT},
      {"element without a group",
       [](dbd::Dbd &d) { d.flds[1].flags |= 0x02; }, S_INCOMPAT},
      {"set order letter", [](dbd::Dbd &d) { d.sets[0].order = 'z'; }, S_INCOMPAT},
      {"set owner out of range", [](dbd::Dbd &d) { d.sets[0].owner = 3; }, S_INCOMPAT},
      {"set owner negative", [](dbd::Dbd &d) { d.sets[0].owner = -1; }, S_INCOMPAT},
      {"set link past the owner's slot",
       [](dbd::Dbd &d) { d.sets[0].link_offset = 8; }, S_INCOMPAT},
      {"stamped set link past the owner's slot",
       [](dbd::Dbd &d) { d.sets[0].flags = 0x01; }, S_INCOMPAT},
      {"set members past the table",
       [](dbd::Dbd &d) { d.sets[1].member_count = 2; }, S_INCOMPAT},
      {"member record out of range", [](dbd::Dbd &d) { d.mems[0].rec = 7; }, S_INCOMPAT},
      {"member link over the header",
       [](dbd::Dbd &d) { d.mems[1].link_offset = 2; }, S_INCOMPAT},
      {"member sorts past the table",
       [](dbd::Dbd &d) { d.mems[1].sort_count = 2; }, S_INCOMPAT},
      {"sort field of another record type",
       [](dbd::Dbd &d) { d.sorts[0].field = 1; }, S_INCOMPAT},
      {"sort entry naming another set",
       [](dbd::Dbd &d) { d.sorts[0].set = 0; }, S_INCOMPAT},
      {"sort field out of range", [](dbd::Dbd &d) { d.sorts[0].field = 99; }, S_INCOMPAT},
  };
  for (const NamedDamage &c : damages) {
    SCOPED_TRACE(c.name);
    // A load adds its database behind those already open, so the tables left by the control must
    // go before the next entry loads.
    free_all();
    // A fresh sample for each entry keeps damages from piling up.
    dbd::Dbd d = dbd::sample_shop();
    c.apply(d);
    put("shop", d);
    // EXPECT rather than ASSERT, so that one wrong status does not hide the results of the
    // remaining damages.
    EXPECT_EQ(load_here({"shop"}), c.want);
  }
}

// A damage to the encoded bytes, for file lengths that the structured form cannot express. It
// carries no status of its own because each entry must give S_INCOMPAT.
struct ByteDamage {
  const char *name;
  std::function<void(std::vector<unsigned char> &)> apply;
};

TEST_F(DictDamage, TruncatedAndPaddedFilesAreRefused)
{
  // The lengths stop at different points of the layout: 22 bytes keep the whole header but none of
  // the tables it counts, 10 bytes cut through the header's counts, and 6 bytes end just before
  // the first count.
  const ByteDamage damages[] = {
      {"one byte short", [](std::vector<unsigned char> &b) { b.pop_back(); }},
      {"one byte extra", [](std::vector<unsigned char> &b) { b.push_back(0); }},
      {"header only", [](std::vector<unsigned char> &b) { b.resize(22); }},
      {"shorter than the header", [](std::vector<unsigned char> &b) { b.resize(10); }},
      {"version only", [](std::vector<unsigned char> &b) { b.resize(6); }},
      {"empty", [](std::vector<unsigned char> &b) { b.clear(); }},
  };
  for (const ByteDamage &c : damages) {
    SCOPED_TRACE(c.name);
    free_all();
    std::vector<unsigned char> b = dbd::bytes(dbd::sample_shop());
    c.apply(b);
    // Fatal on failure, since the load below would otherwise judge a missing file or the previous
    // entry's bytes.
    ASSERT_TRUE(dbd::write_bytes(path("shop.dbd"), b));
    EXPECT_EQ(load_here({"shop"}), S_INCOMPAT);
  }
}

TEST_F(DictDamage, RandomMutationsLoadCleanlyOrAreRefused)
{
  const std::vector<unsigned char> shop = dbd::bytes(dbd::sample_shop());
  const std::vector<unsigned char> stock = dbd::bytes(dbd::sample_stock());
  const int16_t interesting[] = {-32768, -2, -1, 0, 1, 2, 3, 6, 12, 17, 18,
                                 30, 62, 255, 256, 511, 512, 32767};
  put("base", dbd::sample_stock("base"));
  // The fixed seed repeats the same mutants on each run, so the iteration number in a failure
  // message is enough to find one again. Adding or reordering a draw changes the mutants that
  // follow.
  Rng rng{20240611u};
  int loaded = 0, refused = 0;
  for (int iter = 0; iter < 3000; iter++) {
    SCOPED_TRACE("mutation " + std::to_string(iter));
    std::vector<unsigned char> b = (iter & 1) ? stock : shop;
    // Out of ten draws, 0 to 5 change one value, 6 and 7 scatter bytes, 8 changes the length and 9
    // changes the key-table count.
    int kind = (int)rng.below(10);
    if (kind < 6) {
      /* one 16-bit value inside the tables */
      size_t at = 22 + 2 * rng.below((uint32_t)(b.size() - 22) / 2);
      // One time in three the value is fully random; otherwise it comes from the 18 listed
      // boundary values, and the bound 18 must follow that list's length.
      int16_t v = rng.below(3) == 0 ? (int16_t)rng.next()
                                    : interesting[rng.below(18)];
      memcpy(&b[at], &v, 2);
    } else if (kind < 8) {
      /* a few bytes anywhere, the header included */
      for (uint32_t n = 1 + rng.below(4); n > 0; n--)
        b[rng.below((uint32_t)b.size())] = (unsigned char)rng.next();
    } else if (kind == 8) {
      /* truncated or padded */
      b.resize(rng.below((uint32_t)b.size() + 40));
    } else {
      /* the key-table count changed with the file resized to match */
      int16_t k = (int16_t)rng.below(6);
      // The key count is the last of the eight 16-bit header values that start at byte 6: 6 + 2 *
      // 7 = 20.
      memcpy(&b[20], &k, 2);
      // The key table ends the file in 8-byte entries, two in shop and none in stock, so this is
      // where it starts.
      size_t keys_at = b.size() - 8 * ((iter & 1) ? 0 : 2);
      // Matching the length to the count gets the mutant past a plain size mismatch, so the
      // entries themselves are tested. With shop and k = 5 the two real entries stay and 24 bytes
      // are added, all holding the same random byte; with k = 2 the file is unchanged.
      b.resize(keys_at + 8 * (size_t)k, (unsigned char)rng.next());
    }
    ASSERT_TRUE(dbd::write_bytes(path("m.dbd"), b));
    free_all();
    /* Every fourth mutant comes second, behind a sound database, so that
     * its numbers are checked after being made global with non-zero
     * first indexes. */
    int32_t dbn = 0;
    // These iterations are all odd, so the mutants loaded second derive from stock.
    if (iter % 4 == 3) {
      ASSERT_EQ(load_here({"base"}), 0);
      dbn = 1;
    }
    int32_t status = load_here({"m"});
    // A positive status would be neither a load nor a refusal.
    ASSERT_LE(status, 0);
    if (status == 0) {
      loaded++;
      EXPECT_EQ(dict_validate(dbn), 0);
      int32_t align = CheckAlignment(dbn);
      // A mutant may load and still be misaligned, so both results are accepted here; any other
      // status fails and is printed.
      EXPECT_TRUE(align == 0 || align == S_ALIGNMENT) << align;
      expect_references_inside(&db_global, dbn);
      // A fatal assertion inside a helper returns only from that helper, so the test has to stop
      // itself.
      if (HasFatalFailure())
        return;
    } else {
      refused++;
    }
  }
  // The totals go into the test report, where a shift in the balance between the two outcomes
  // shows even while the test passes.
  RecordProperty("loaded", loaded);
  RecordProperty("refused", refused);
  /* Both outcomes must have occurred, or the run tested nothing. */
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
