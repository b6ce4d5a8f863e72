/*
 * Field access: every field type through d_fillnew / d_recread / d_crread
 * and across a reopen, string semantics, writes that move keys and sorted
 * set members, refusals that change nothing, slot-level bits.
 */
#include "record_fixture.h"

#include "key/key.h"

namespace rectest {
namespace {

using RecordFields = RecordDb;

TEST(RecordDba, EncodeKeepsLowSlotBitsAndDecodeSplits)
{
  struct { int16_t file; int32_t slot; DBA dba; } cases[] = {
    {3, 0x1000005, 0x03000005u}, {255, 1, 0xFF000001u}, {0, 0xFFFFFF, 0x00FFFFFFu},
    {0x1FF, 2, 0xFF000002u}};
  for (auto &c : cases) {
    DBA dba = 0;
    EXPECT_EQ(d_encode_dba(c.file, c.slot, &dba), 0);
    EXPECT_EQ(dba, c.dba);
    int16_t file = -1;
    int32_t slot = -1;
    EXPECT_EQ(d_decode_dba(c.dba, &file, &slot), 0);
    EXPECT_EQ(file, (int16_t)(c.dba >> 24));
    EXPECT_EQ(slot, (int32_t)(c.dba & 0xFFFFFF));
  }
}

/* A person with every field set to something recognisable. */
static Rec full_person()
{
  Rec r(PERSON);
  const unsigned char blob[6] = {0, 0xFF, 1, 0x80, 0, 7};
  const char grid[2][4] = {{'a', 'b', 0, 'c'}, {'d', 0, 'e', 'f'}};
  r.str(P_NAME, "Ingrid").set<int16_t>(P_AGE, -42).set<int32_t>(P_ID, 123456789)
      .set<int32_t>(P_BIG, -7).set<uint32_t>(P_FLAGS, 0xDEADBEEFu)
      .set<float>(P_RATIO, 0.25f).set<double>(P_SCORE, -1.5e300)
      .set<DBA>(P_LINK, 0x01000002u).put(P_BLOB, blob, 6).put(P_GRID, grid, 8)
      .set<char>(P_INITIAL, 'Q').str(P_CITY, "Bergen").set<int16_t>(P_ZIP, 5003)
      .str(P_NICK, "inge").str(P_NOTE, "last field");
  return r;
}

TEST_F(RecordFields, EveryFieldTypeRoundTripsAndPersists)
{
  Rec in = full_person();
  ASSERT_EQ(d_fillnew(PERSON, in.data(), 0), 0);
  DBA dba = current();

  Rec out(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  EXPECT_TRUE(out == in);

  for (int fld : {P_NAME, P_AGE, P_ID, P_BIG, P_FLAGS, P_RATIO, P_SCORE, P_LINK, P_BLOB,
                  P_GRID, P_INITIAL, P_ADDR, P_CITY, P_ZIP, P_NICK, P_NOTE}) {
    std::vector<unsigned char> buf(in.def(fld).fld_len, 0xAB);
    ASSERT_EQ(d_crread(fld, buf.data(), 0), 0) << "field " << fld;
    EXPECT_EQ(0, memcmp(buf.data(), &in.bytes()[in.off(fld)], buf.size())) << "field " << fld;
  }

  reopen();
  ASSERT_EQ(d_recfrst(PERSON, 0), 0);
  EXPECT_EQ(current(), dba);
  Rec again(PERSON);
  ASSERT_EQ(d_recread(again.data(), 0), 0);
  EXPECT_TRUE(again == in);
  ASSERT_EQ(d_keyfind(P_NAME, "Ingrid", 0), 0);
  EXPECT_EQ(current(), dba);
  int16_t age = -42;
  ASSERT_EQ(d_keyfind(P_AGE, &age, 0), 0);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordFields, StringsAreStoredWithStringSemantics)
{
  /* d_fillnew: the last field is copied as a string, others as bytes. */
  Rec in = person("bob");
  in.put(P_NAME, "bob\0XY", 6).put(P_NOTE, "hi\0JUNKJUNK", 11);
  ASSERT_EQ(d_fillnew(PERSON, in.data(), 0), 0);
  Rec out(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  EXPECT_EQ(0, memcmp(out.cstr(P_NOTE), "hi\0\0\0\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(0, memcmp(out.cstr(P_NAME), "bob\0XY", 6));

  /* Equal up to the terminator: unchanged, the stored bytes stay. */
  ASSERT_EQ(d_crwrite(P_NAME, "bob", 0), 0);
  char name[16];
  ASSERT_EQ(d_crread(P_NAME, name, 0), 0);
  EXPECT_EQ(0, memcmp(name, "bob\0XY", 6));

  /* A new string: nothing after its terminator is stored. */
  ASSERT_EQ(d_crwrite(P_NAME, "bobby\0ZZZ", 0), 0);
  ASSERT_EQ(d_crread(P_NAME, name, 0), 0);
  EXPECT_EQ(0, memcmp(name, "bobby\0\0\0\0\0\0\0\0\0\0\0", 16));
  DBA dba = current();
  EXPECT_EQ(d_keyfind(P_NAME, "bob", 0), S_NOTFOUND);
  ASSERT_EQ(d_keyfind(P_NAME, "bobby", 0), 0);
  EXPECT_EQ(current(), dba);

  /* d_setkey values too. */
  const int16_t age = 5;
  char addr[12] = "Rome";
  ASSERT_EQ(d_setkey(P_NAME, "ann\0QQQ", 0), 0);
  ASSERT_EQ(d_setkey(P_AGE, &age, 0), 0);
  ASSERT_EQ(d_setkey(P_ADDR, addr, 0), 0);
  ASSERT_EQ(d_setkey(P_NICK, "an", 0), 0);
  ASSERT_EQ(d_makenew(PERSON, 0), 0);
  ASSERT_EQ(d_crread(P_NAME, name, 0), 0);
  EXPECT_EQ(0, memcmp(name, "ann\0\0\0\0\0", 8));
  EXPECT_TRUE(g_errors.empty());
}

/* A string field char s[N] keeps at most N characters: a value of N or more
 * is cut to its first N and stored without a terminator (the documented
 * rule of docs/schema.md); shorter values are terminated and zero-filled.
 * The reader gets exactly N bytes back, and the key holds the same N. */
TEST_F(RecordFields, OverlongStringIsCutToTheFieldWithoutTerminator)
{
  ASSERT_EQ(d_fillnew(PERSON, person("carl").data(), 0), 0);
  DBA dba = current();
  const std::string longer(99, 'L');
  struct Case {
    const char *what;
    std::string value;
    std::string stored;  // the 16 bytes of name[16]
  } cases[] = {
      {"99 characters", longer, std::string(16, 'L')},
      {"exactly 16", std::string(16, 'x'), std::string(16, 'x')},
      {"15 and a terminator", std::string(15, 'y'), std::string(15, 'y') + '\0'},
      {"short, zero-filled", "zed", std::string("zed") + std::string(13, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(d_crwrite(P_NAME, c.value.c_str(), 0), 0);
    char back[32];
    memset(back, '#', sizeof back);
    ASSERT_EQ(d_crread(P_NAME, back, 0), 0);
    EXPECT_EQ(std::string(back, 16), c.stored);
    EXPECT_EQ(back[16], '#') << "d_crread wrote past the field";
    /* The key holds the stored value: found by it, and by the long value,
     * which is compared over the field's length too. */
    ASSERT_EQ(d_keyfind(P_NAME, c.stored.c_str(), 0), 0);
    EXPECT_EQ(current(), dba);
    ASSERT_EQ(d_keyfind(P_NAME, c.value.c_str(), 0), 0);
  }
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordFields, FieldOfAnotherRecordTypeIsRefusedAndNothingChanges)
{
  Rec in = full_person();
  ASSERT_EQ(d_fillnew(PERSON, in.data(), 0), 0);
  unsigned char buf[8];
  memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(d_crread(T_TAG, buf, 0), S_INVFLD);
  for (unsigned char b : buf)
    EXPECT_EQ(b, 0xAB);
  int32_t rank = 3;
  EXPECT_EQ(d_crwrite(T_RANK, &rank, 0), S_INVFLD);
  Rec out(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  EXPECT_TRUE(out == in);
  EXPECT_EQ(g_errors, (std::vector<int>{S_INVFLD, S_INVFLD}));

  /* Compound keys and their components are not written one by one. */
  g_errors.clear();
  pet("rex", 9);
  int32_t w = 10;
  EXPECT_EQ(d_crwrite(T_BY_TW, "rex", 0), S_ISCOMKEY);
  EXPECT_EQ(d_crwrite(T_TAG, "max", 0), S_COMKEY);
  EXPECT_EQ(d_crwrite(T_WEIGHT, &w, 0), S_COMKEY);
}

TEST_F(RecordFields, RewriteWithAUniqueClashChangesNothing)
{
  Rec a = person("anna", 20), b = person("berit", 21);
  ASSERT_EQ(d_fillnew(PERSON, a.data(), 0), 0);
  DBA da = current();
  ASSERT_EQ(d_fillnew(PERSON, b.data(), 0), 0);
  DBA db = current();

  Rec clash = b;
  clash.str(P_NAME, "anna").set<int16_t>(P_AGE, 99).str(P_CITY, "Kyiv");
  EXPECT_EQ(d_recwrite(clash.data(), 0), S_DUPLICATE);
  EXPECT_EQ(d_crwrite(P_NAME, "anna", 0), S_DUPLICATE);
  EXPECT_EQ(current(), db);
  Rec out(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  EXPECT_TRUE(out == b);
  int16_t age = 99;
  EXPECT_EQ(d_keyfind(P_AGE, &age, 0), S_NOTFOUND);
  ASSERT_EQ(d_keyfind(P_NAME, "anna", 0), 0);
  EXPECT_EQ(current(), da);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordFields, RewritesMoveEveryKindOfKey)
{
  Rec p = person("carl", 40);
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  DBA dpet = pet("fido", 12);

  /* Whole-record rewrite: plain, group and (on the pet) compound keys. */
  ASSERT_EQ(d_crset(&dp, 0), 0);
  Rec q = p;
  q.str(P_NAME, "carla").set<int16_t>(P_AGE, 41).str(P_CITY, "Turku");
  ASSERT_EQ(d_recwrite(q.data(), 0), 0);
  ASSERT_EQ(d_crset(&dpet, 0), 0);
  Rec np(PET);
  np.str(T_TAG, "fido").set<int32_t>(T_WEIGHT, 13);
  ASSERT_EQ(d_recwrite(np.data(), 0), 0);

  struct { int fld; std::vector<unsigned char> value; DBA owner; } found[] = {
    {P_NAME, {'c', 'a', 'r', 'l', 'a', 0}, dp},
    {P_AGE, {41, 0}, dp},
    {P_ADDR, {}, dp},
    {T_BY_TW, {}, dpet},
  };
  found[1].value.assign((unsigned char *)&q.bytes()[q.off(P_AGE)],
                        (unsigned char *)&q.bytes()[q.off(P_AGE)] + 2);
  found[2].value.assign(&q.bytes()[q.off(P_ADDR)], &q.bytes()[q.off(P_ADDR)] + 12);
  std::vector<unsigned char> tw(12, 0);
  memcpy(tw.data(), "fido", 4);
  int32_t w13 = 13;
  memcpy(tw.data() + 8, &w13, 4);
  found[3].value = tw;
  for (auto &f : found) {
    ASSERT_EQ(d_keyfind(f.fld, f.value.data(), 0), 0) << "field " << f.fld;
    EXPECT_EQ(current(), f.owner) << "field " << f.fld;
  }
  EXPECT_EQ(d_keyfind(P_NAME, "carl", 0), S_NOTFOUND);
  std::vector<unsigned char> old_tw = tw;
  int32_t w12 = 12;
  memcpy(old_tw.data() + 8, &w12, 4);
  EXPECT_EQ(d_keyfind(T_BY_TW, old_tw.data(), 0), S_NOTFOUND);

  /* One element of a keyed group: the group's key follows. */
  ASSERT_EQ(d_crset(&dp, 0), 0);
  ASSERT_EQ(d_crwrite(P_CITY, "Oulu", 0), 0);
  q.str(P_CITY, "Oulu");
  EXPECT_EQ(d_keyfind(P_ADDR, found[2].value.data(), 0), S_NOTFOUND);
  ASSERT_EQ(d_keyfind(P_ADDR, &q.bytes()[q.off(P_ADDR)], 0), 0);
  EXPECT_EQ(current(), dp);
  ASSERT_EQ(d_crset(&dp, 0), 0);
  Rec out(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  EXPECT_TRUE(out == q);
  EXPECT_TRUE(sound_keys());
}

TEST_F(RecordFields, ElementWriteKeepsTheUniqueKeyOfItsGroup)
{
  ASSERT_EQ(d_close(), 0);
  compile(R"(
database grp {
  data file d "grp.d01";
  key file k "grp.k01";
  record place {
    int32 id;
    group at {
      char  city[8];
      int16 zip;
    } unique key;
  }
}
)");
  open_new("grp");
  struct Place { int32_t id; char city[8]; int16_t zip; } a = {1, "Oslo", 1}, b = {2, "Rome", 1};
  ASSERT_EQ(d_fillnew(10000, &a, 0), 0);
  ASSERT_EQ(d_fillnew(10000, &b, 0), 0);
  DBA db = current();

  /* Rome/1 -> Oslo/1 through the element alone clashes with the first
   * place's group value and changes nothing. */
  EXPECT_EQ(d_crwrite(2, "Oslo", 0), S_DUPLICATE);
  EXPECT_EQ(current(), db);
  Place out = {};
  ASSERT_EQ(d_recread(&out, 0), 0);
  EXPECT_STREQ(out.city, "Rome");
  ASSERT_EQ(d_keyfind(1, &b.city, 0), 0);
  EXPECT_EQ(current(), db);

  /* A value no other place has goes through and moves the group key. */
  ASSERT_EQ(d_crwrite(2, "Pisa", 0), 0);
  Place want = {2, "Pisa", 1};
  EXPECT_EQ(d_keyfind(1, &b.city, 0), S_NOTFOUND);
  ASSERT_EQ(d_keyfind(1, &want.city, 0), 0);
  EXPECT_EQ(current(), db);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordFields, SortFieldChangeMovesTheMemberAndKeepsSetCurrency)
{
  Rec p = person("dora");
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA owner = current();
  ASSERT_EQ(d_setor(PETS, 0), 0);
  DBA a = pet("a", 1, 10), b = 0, c = 0;
  ASSERT_EQ(d_connect(PETS, 0), 0);
  b = pet("b", 1, 20);
  ASSERT_EQ(d_connect(PETS, 0), 0);
  c = pet("c", 1, 30);
  ASSERT_EQ(d_connect(PETS, 0), 0);

  auto currency = [&]() {
    DBA o = 0, m = 0;
    d_csoget(PETS, &o, 0);
    d_csmget(PETS, &m, 0);
    return std::vector<DBA>{o, m};
  };
  auto order = [&]() {
    std::vector<DBA> seen;
    for (int st = d_findfm(PETS, 0); st == 0; st = d_findnm(PETS, 0))
      seen.push_back(current());
    return seen;
  };
  ASSERT_EQ(order(), (std::vector<DBA>{a, b, c}));
  ASSERT_EQ(d_csmset(PETS, &b, 0), 0);
  const std::vector<DBA> kept = {owner, b};

  /* One field: a (10 -> 25) moves between b and c. */
  ASSERT_EQ(d_crset(&a, 0), 0);
  int32_t rank = 25;
  ASSERT_EQ(d_crwrite(T_RANK, &rank, 0), 0);
  EXPECT_EQ(currency(), kept);
  EXPECT_EQ(current(), a);
  EXPECT_EQ(order(), (std::vector<DBA>{b, a, c}));

  /* Whole record: c (30 -> 5) moves to the front. */
  ASSERT_EQ(d_csmset(PETS, &b, 0), 0);
  ASSERT_EQ(d_crset(&c, 0), 0);
  Rec nc(PET);
  nc.str(T_TAG, "c").set<int32_t>(T_WEIGHT, 1).set<int32_t>(T_RANK, 5);
  ASSERT_EQ(d_recwrite(nc.data(), 0), 0);
  EXPECT_EQ(currency(), kept);
  EXPECT_EQ(order(), (std::vector<DBA>{c, b, a}));
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RecordFields, OptionalKeyBitsFollowTheStampedHeader)
{
  Rec p = person("eva");
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  ASSERT_EQ(d_keystore(P_NICK, 0), 0);
  DBA dt = tally(1);
  ASSERT_EQ(d_keystore(Y_LABEL, 0), 0);
  EXPECT_EQ(slot_bytes(dp, 15)[RS_OPTKEY_STAMPED], 0x80);
  EXPECT_EQ(slot_bytes(dt, 7)[RS_OPTKEY], 0x80);

  /* Numbering starts at the high bit: optional key 9 is 0x80 of byte 2. */
  int32_t fi = 0;
  d_fldnum(&fi, Y_LABEL, 0);
  FIELD_DEF ninth = db_global.field_table[fi];
  ninth.fld_flags = (int16_t)(9 << RS_OPTKEY_SHIFT);
  char slot[16] = {0};
  EXPECT_EQ(r_setopt(&ninth, slot), 0);
  EXPECT_EQ((unsigned char)slot[RS_OPTKEY + 1], 0x80);
  EXPECT_EQ(r_tstopt(&ninth, slot), S_DUPLICATE);
  EXPECT_EQ(r_clropt(&ninth, slot), 0);
  EXPECT_EQ(r_tstopt(&ninth, slot), 0);
  d_fldnum(&fi, Y_N, 0);
  EXPECT_EQ(r_setopt(&db_global.field_table[fi], slot), S_SYSERR);
}

TEST_F(RecordFields, LockBitIsReportedAndOtherwiseIgnored)
{
  Rec p = person("finn", 33);
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  char *slot = nullptr;
  ASSERT_EQ(dio_read(dp, &slot, 1), 0);
  rs_set_type(slot, (int16_t)(rs_type(slot) | RS_RLB));
  ASSERT_EQ(dio_write(dp, 1), 0);

  int16_t age = 0;
  ASSERT_EQ(d_crread(P_AGE, &age, 0), 0);
  EXPECT_EQ(age, 33);
  EXPECT_EQ(db_global.rlb_status, S_LOCKED);
  ASSERT_EQ(d_recfrst(PERSON, 0), 0);
  EXPECT_EQ(current(), dp);
  Rec out(PERSON);
  ASSERT_EQ(d_recread(out.data(), 0), 0);
  EXPECT_TRUE(out == p);
}

TEST_F(RecordFields, DamagedTypeWordIsRefusedNotFollowed)
{
  Rec p = person("gert");
  ASSERT_EQ(d_fillnew(PERSON, p.data(), 0), 0);
  DBA dp = current();
  /* A type outside the database, and a type stored in another file. */
  for (int16_t word : {(int16_t)77, (int16_t)(TALLY - 10000)}) {
    char *slot = nullptr;
    ASSERT_EQ(dio_read(dp, &slot, 1), 0);
    rs_set_type(slot, word);
    ASSERT_EQ(dio_write(dp, 1), 0);
    Rec out(PERSON);
    EXPECT_EQ(d_recread(out.data(), 0), S_INVADDR) << word;
    EXPECT_EQ(d_recwrite(p.data(), 0), S_INVADDR) << word;
    EXPECT_EQ(d_delete(0), S_INVADDR) << word;
    EXPECT_EQ(current(), dp);
  }

  /* A live type word whose slot names another address is not read. */
  char *slot = nullptr;
  ASSERT_EQ(dio_read(dp, &slot, 1), 0);
  rs_set_type(slot, (int16_t)(PERSON - 10000));
  rs_put32(slot, RS_OWN_DBA, dp + 1);
  ASSERT_EQ(dio_write(dp, 1), 0);
  Rec out(PERSON);
  memset(out.data(), 0xAB, out.size());
  EXPECT_EQ(d_recread(out.data(), 0), S_INVADDR);
  EXPECT_EQ(out.bytes()[0], 0xAB);
}

}  // namespace
}  // namespace rectest
