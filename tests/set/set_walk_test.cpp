/*
 * Set walks across changes: d_findfm/d_findlm/d_findnm/d_findpm in every
 * set order while members are connected, disconnected, deleted and moved
 * to other owners between the steps, inside transactions that commit or
 * abort and outside them. Each step is compared with what the links on
 * the files say (read straight from the slots): its status, the currency,
 * the record read and the cache statistics it leaves. And the link check
 * of a step catches damage made between two steps, in both directions.
 */
#include <functional>
#include <map>
#include <random>

#include "set_fixture.h"

using namespace settest;

namespace {

/* Global index of API set number set. */
int32_t global_set(int set)
{
  return db_global.cur_db_entry->db_first_set + (set - SET_TYPE_BASE);
}

/* A slot's link in one set, read from the slot itself. */
struct Link {
  bool live = false, member = false;
  MEMBER_LINK ml = {0, 0, 0};
};

Link link_of(int set, DBA dba)
{
  Link l;
  char *slot = nullptr;
  if (dio_read(dba, &slot, 0) != 0)
    return l;
  l.live = rs_rtype(slot) >= 0;
  const int32_t s = global_set(set);
  if (l.live && set_is_member_type(s, set_slot_rec(slot)))
    l.member = r_gmem(s, slot, &l.ml) == 0;
  return l;
}

SET_LINK owner_link(int set, DBA owner)
{
  SET_LINK sl;
  memset(&sl, 0, sizeof sl);
  char *slot = nullptr;
  if (dio_read(owner, &slot, 0) == 0 && rs_rtype(slot) >= 0)
    r_gset(global_set(set), slot, &sl);
  return sl;
}

/* The members of owner's chain, first to last, from the links. */
std::vector<DBA> chain_of(int set, DBA owner)
{
  std::vector<DBA> out;
  for (DBA m = owner_link(set, owner).first; m != 0 && out.size() < 10000;
       m = link_of(set, m).ml.next)
    out.push_back(m);
  return out;
}

/* The cache counters a slot read moves: the database pool's lookups, hits
 * and page reads, and the lookups and hits of the data file "sets.d01". */
struct Counts {
  uint32_t lookups = 0, hits = 0, reads = 0, file_lookups = 0, file_hits = 0;
};

Counts counts()
{
  uint32_t v[DBSTAT_TASK_WORDS] = {};
  EXPECT_EQ(d_dbstat(0, 0, v, (int)sizeof v), 0);
  FILE_STATS fs;
  memset(&fs, 0, sizeof fs);
  EXPECT_EQ(d_dbstat(3, db_global.cur_db_entry->db_first_file, &fs, (int)sizeof fs), 0);
  return {v[DBSTAT_DB_LOOKUPS], v[DBSTAT_DB_HITS], v[DBSTAT_PAGE_READS],
          (uint32_t)fs.cache.lookups, (uint32_t)fs.cache.hits};
}

/* Every task-wide statistics word, then the cache lookups and hits of
 * each of the (global) files. */
std::vector<uint32_t> all_counters(std::initializer_list<int32_t> files)
{
  std::vector<uint32_t> v(DBSTAT_TASK_WORDS);
  EXPECT_EQ(d_dbstat(0, 0, v.data(), (int)(v.size() * sizeof v[0])), 0);
  for (int32_t f : files) {
    FILE_STATS fs;
    memset(&fs, 0, sizeof fs);
    EXPECT_EQ(d_dbstat(3, f, &fs, (int)sizeof fs), 0);
    v.push_back((uint32_t)fs.cache.lookups);
    v.push_back((uint32_t)fs.cache.hits);
  }
  return v;
}

enum Call { FM, LM, NM, PM };

class SetWalk : public SetDb {
protected:
  std::map<DBA, Item> contents;  /* every live item, as created */
  std::vector<DBA> owners;

  /* The walk the engine is on in the set under test, as the calls made
   * show it: owner, the member the last successful step yielded, the
   * direction, the members yielded and how many it may yield. A step from
   * that member in that direction goes on with it; any other step, and one
   * at the limit, reads the owner's count again: one more slot read. */
  struct Seen {
    DBA owner = 0, at = 0;
    int back = -1;
    int32_t steps = 0, limit = 0;
  } seen;

  void SetUp() override
  {
    SetDb::SetUp();
    create(kSetSchema);
    for (const char *name : {"ann", "ben", "cal", "dot"})
      owners.push_back(make_owner(name));
  }

  DBA add_item(int32_t val, int n)
  {
    std::string tag = numbered("i", n);
    DBA d = make_item(val, tag.c_str());
    Item it;
    memset(&it, 0, sizeof it);
    it.val = val;
    memcpy(it.tag, tag.c_str(), tag.size());
    contents[d] = it;
    return d;
  }

  /* One navigation call on set under the current owner, checked against
   * the links on the files: status, currency, the record read and the
   * slot reads counted. */
  void check_step(int set, Call call)
  {
    const DBA owner = owner_of(set), m = member_of(set), record = current();
    ASSERT_NE(owner, 0u);
    const bool end = call == FM || call == LM || m == 0;
    const int back = call == LM || call == PM;
    int expect = 0;
    DBA yield = 0;
    uint32_t reads = 1;
    if (end) {
      SET_LINK sl = owner_link(set, owner);
      yield = back ? sl.last : sl.first;
      expect = yield == 0 ? S_EOS : 0;
      reads += yield != 0;
      if (yield != 0)
        seen = {owner, yield, back, 1, sl.count};
    } else {
      Link l = link_of(set, m);
      if (!l.live) {
        expect = S_DELETED;
      } else if (!l.member) {
        expect = S_INVMEM;  /* a slot taken by another type meanwhile */
      } else if (l.ml.owner != owner) {
        expect = S_SETCLASH;
      } else {
        yield = back ? l.ml.prev : l.ml.next;
        expect = yield == 0 ? S_EOS : 0;
        if (yield != 0) {
          reads++;
          const bool goes_on = seen.owner == owner && seen.at == m &&
                               seen.back == back && seen.steps >= 1;
          if (!goes_on || seen.steps >= seen.limit) {
            reads++;
            int32_t count = owner_link(set, owner).count;
            if (!goes_on || count != seen.limit)
              seen = {owner, m, back, 1, count};
          }
          if (seen.steps >= seen.limit)
            ADD_FAILURE() << "a sound chain longer than its count";
          seen.steps++;
          seen.at = yield;
        }
      }
    }
    if (expect == 0 && db_global.records_stamped)
      reads++;  /* the remembered stamp of the member found */

    Counts c0 = counts();
    int status = call == FM   ? d_findfm(set, 0)
                 : call == LM ? d_findlm(set, 0)
                 : call == NM ? d_findnm(set, 0)
                              : d_findpm(set, 0);
    Counts c1 = counts();
    ASSERT_EQ(status, expect) << "from member " << m;
    EXPECT_EQ(c1.lookups - c0.lookups, reads) << "slot reads counted";
    EXPECT_EQ(c1.file_lookups - c0.file_lookups, reads);
    /* A read that misses loads its page: from the file, or zeros past the
     * end of what the file holds (pages of an aborted transaction). */
    EXPECT_LE(c1.reads - c0.reads, reads - (c1.hits - c0.hits));
    EXPECT_LE(c1.hits - c0.hits, reads);
    EXPECT_EQ(c1.file_hits - c0.file_hits, c1.hits - c0.hits);
    EXPECT_EQ(owner_of(set), owner);
    if (expect == S_INVMEM) {
      EXPECT_EQ(g_errors, std::vector<int>{S_INVMEM}) << "raised";
      g_errors.clear();
    }
    if (expect != 0) {
      EXPECT_EQ(current(), record);
      const bool kept = expect == S_DELETED || expect == S_INVMEM;
      EXPECT_EQ(member_of(set), kept ? m : 0u);
      return;
    }
    EXPECT_EQ(current(), yield);
    EXPECT_EQ(member_of(set), yield);
    int type = 0;
    EXPECT_EQ(d_crtype(&type, 0), 0);
    EXPECT_EQ(type, ITEM);
    Item it;
    memset(&it, 0, sizeof it);
    ASSERT_EQ(d_recread(&it, 0), 0);
    auto found = contents.find(yield);
    ASSERT_NE(found, contents.end()) << "yielded " << yield;
    EXPECT_EQ(it.val, found->second.val);
    EXPECT_STREQ(it.tag, found->second.tag);
  }

  /* Closes "sets" and opens database "other" (records p, q; sets pq
   * 'last' and pr 'first', both p -> q) as database 0 and "sets" as
   * database 1, both initialised (empty). */
  void open_other_first()
  {
    ASSERT_EQ(d_close(), 0);
    const char *other = R"(
database other {
  page 512;
  data file d "other.d01";
  record p { int32 v; }
  record q { int32 w; }
  set pq last { owner p; member q; }
  set pr first { owner p; member q; }
}
)";
    std::string name;
    ASSERT_NO_FATAL_FAILURE(hydbtest::compile_schema(dir, other, "other.hdb", &name));
    ASSERT_EQ(d_open((dir + "/other;" + dir + "/sets").c_str(), "o"), 0);
    ASSERT_EQ(d_initialize(0), 0);
    ASSERT_EQ(d_initialize(1), 0);
  }

  /* d_connect of the current record under the set's current owner, which
   * a walk of that occurrence counts. */
  void connect_current(int set)
  {
    ASSERT_EQ(d_connect(set, 0), 0);
    if (seen.owner == owner_of(set) && seen.steps >= 1)
      seen.limit++;
  }
};

/* A walker in one set steps through the occurrences while its own set is
 * changed between its steps: new members, members disconnected, deleted,
 * moved to another owner, some of it in transactions that commit or
 * abort. The walker's currency is saved after each step and restored
 * before the next (d_rdcurr/d_wrcurr), as a program that changes the set
 * between steps does. */
TEST_F(SetWalk, StepsFollowTheLinksAcrossChanges)
{
  const std::pair<const char *, int> sets[] = {
      {"first", FIRSTS}, {"last", LASTS}, {"next", NEXTS}, {"ascending", ASC},
      {"descending", DESC}};
  const int rounds = getenv("HYDB_DEEP") != nullptr ? 3000 : 400;
  int n = 0;
  for (const auto &[name, set] : sets) {
    SCOPED_TRACE(name);
    std::mt19937 rng(2026u + (unsigned)set);
    auto pick = [&](size_t size) { return (size_t)(rng() % size); };
    seen = Seen();
    ASSERT_EQ(d_csoset(set, &owners[0], 0), 0);
    void *walker = nullptr;
    int size = 0;
    ASSERT_EQ(d_rdcurr(&walker, &size, 0), 0);
    std::map<DBA, Item> committed;
    bool in_trx = false;
    for (int round = 0; round < rounds; round++) {
      SCOPED_TRACE(round);
      const unsigned what = rng() % 16;
      if (what < 7) {
        /* the walker's step, from where it was */
        ASSERT_EQ(d_wrcurr(walker, 0), 0);
        walker = nullptr;
        if (what == 0) {
          DBA o = owners[pick(owners.size())];
          ASSERT_EQ(d_csoset(set, &o, 0), 0);
        }
        const Call call = what == 1 ? FM : what == 2 ? LM : what < 5 ? NM : PM;
        ASSERT_NO_FATAL_FAILURE(check_step(set, call));
        ASSERT_EQ(d_rdcurr(&walker, &size, 0), 0);
        continue;
      }
      std::vector<DBA> connected, loose;
      for (const auto &[d, it] : contents)
        (link_of(set, d).ml.owner != 0 ? connected : loose).push_back(d);
      if (what < 10 || connected.empty()) {
        /* a new member, or a loose one connected again */
        DBA o = owners[pick(owners.size())];
        DBA d = what == 9 && !loose.empty() ? loose[pick(loose.size())]
                                            : add_item((int32_t)(rng() % 5), n++);
        ASSERT_EQ(d_csoset(set, &o, 0), 0);
        std::vector<DBA> c = chain_of(set, o);
        if (!c.empty() && rng() % 2) {
          ASSERT_EQ(d_csmset(set, &c[pick(c.size())], 0), 0);  /* place of 'next' */
        }
        ASSERT_EQ(d_crset(&d, 0), 0);
        ASSERT_NO_FATAL_FAILURE(connect_current(set));
      } else if (what < 13) {
        /* a member disconnected; half of them go to another owner */
        DBA d = connected[pick(connected.size())];
        ASSERT_EQ(d_csmset(set, &d, 0), 0);
        int st = d_discon(set, 0);
        ASSERT_TRUE(st == 0 || st == S_EOS) << st;
        if (rng() % 2) {
          DBA o = owners[pick(owners.size())];
          ASSERT_EQ(d_csoset(set, &o, 0), 0);
          ASSERT_EQ(d_crset(&d, 0), 0);
          ASSERT_NO_FATAL_FAILURE(connect_current(set));
        }
      } else if (what == 13) {
        /* a member deleted with all its links */
        DBA d = connected[pick(connected.size())];
        ASSERT_EQ(d_crset(&d, 0), 0);
        ASSERT_EQ(d_disdel(0), 0);
        contents.erase(d);
      } else if (!in_trx) {
        ASSERT_EQ(d_trbegin("walk"), 0);
        committed = contents;
        in_trx = true;
      } else {
        const bool abort = what == 15;
        ASSERT_EQ(abort ? d_trabort() : d_trend(), 0);
        if (abort)
          contents = committed;
        in_trx = false;
      }
      ASSERT_EQ(check_sets(), "");
    }
    d_wrcurr(walker, 0);
    if (in_trx) {
      ASSERT_EQ(d_trend(), 0);
    }
  }
  EXPECT_EQ(g_errors, std::vector<int>{});
}

/* A walk resumed after the program connected members under its owner,
 * or after a transaction that had shortened the chain aborted, is no
 * damage: the chain is sound and longer than the count the walk began
 * with. (Both used to end with -9002 at the old count.) */
TEST_F(SetWalk, ResumedWalkOverALongerChainIsNoDamage)
{
  std::vector<DBA> m;
  for (int i = 0; i < 5; i++) {
    m.push_back(add_item(i, i));
    if (i < 3) {
      ASSERT_EQ(connect(LASTS, owners[0], m.back()), 0);
    }
  }
  auto walk_rest = [&](void *saved) {
    std::vector<DBA> got;
    EXPECT_EQ(d_wrcurr(saved, 0), 0);
    int st;
    while ((st = d_findnm(LASTS, 0)) == 0)
      got.push_back(current());
    EXPECT_EQ(st, S_EOS);
    return got;
  };
  void *saved = nullptr;
  int size = 0;

  /* members connected between two steps */
  ASSERT_EQ(d_csoset(LASTS, &owners[0], 0), 0);
  ASSERT_EQ(d_findfm(LASTS, 0), 0);
  ASSERT_EQ(d_rdcurr(&saved, &size, 0), 0);
  ASSERT_EQ(connect(LASTS, owners[0], m[3]), 0);
  ASSERT_EQ(connect(LASTS, owners[0], m[4]), 0);
  EXPECT_EQ(walk_rest(saved), (std::vector<DBA>{m[1], m[2], m[3], m[4]}));

  /* a transaction shortens the chain, a walk begins, the transaction
   * aborts: the whole chain is back */
  ASSERT_EQ(d_trbegin("short"), 0);
  for (DBA d : {m[3], m[4]}) {
    ASSERT_EQ(d_csmset(LASTS, &d, 0), 0);
    ASSERT_GE(d_discon(LASTS, 0), 0);
  }
  ASSERT_EQ(d_csoset(LASTS, &owners[0], 0), 0);
  ASSERT_EQ(d_findfm(LASTS, 0), 0);
  ASSERT_EQ(d_rdcurr(&saved, &size, 0), 0);
  ASSERT_EQ(d_trabort(), 0);
  EXPECT_EQ(walk_rest(saved), (std::vector<DBA>{m[1], m[2], m[3], m[4]}));
  EXPECT_EQ(g_errors, std::vector<int>{});
}

/* Damage made to the links between two steps, walking forwards (d_findnm)
 * and backwards (d_findpm): the step reads the links as they are now and
 * yields only a member that is live, names the owner and links back. */
TEST_F(SetWalk, LinkCheckSeesChangesMadeBetweenSteps)
{
  std::vector<DBA> m, b;
  for (int i = 0; i < 6; i++) {
    m.push_back(add_item(i, i));
    ASSERT_EQ(connect(LASTS, owners[0], m.back()), 0);
  }
  for (int i = 0; i < 2; i++) {
    b.push_back(add_item(i, 10 + i));
    ASSERT_EQ(connect(LASTS, owners[1], b.back()), 0);
  }
  const int32_t s = global_set(LASTS);
  const int32_t link_off =
      set_member_def(s, db_global.cur_db_entry->db_first_record + ((int)ITEM - (int)REC_TYPE_BASE))
          ->mem_link_offset;
  /* Changes of 4 bytes (2 for a type word) in cached slots, undone later. */
  struct Poke {
    DBA dba;
    int32_t off, len;
    char old[4];
  };
  std::vector<Poke> pokes;
  auto poke = [&](DBA dba, int32_t off, int32_t len, uint32_t value) {
    char *slot = nullptr;
    ASSERT_EQ(dio_read(dba, &slot, 1), 0);
    Poke p = {dba, off, len, {}};
    memcpy(p.old, slot + off, (size_t)len);
    pokes.push_back(p);
    if (len == 2) {
      int16_t v = (int16_t)value;
      memcpy(slot + off, &v, 2);
    } else {
      memcpy(slot + off, &value, 4);
    }
    ASSERT_EQ(dio_write(dba, 1), 0);
  };
  auto undo = [&]() {
    for (size_t i = pokes.size(); i-- > 0;) {
      char *slot = nullptr;
      ASSERT_EQ(dio_read(pokes[i].dba, &slot, 1), 0);
      memcpy(slot + pokes[i].off, pokes[i].old, (size_t)pokes[i].len);
      ASSERT_EQ(dio_write(pokes[i].dba, 1), 0);
    }
    pokes.clear();
  };

  /* Positions of one direction: the walker stands at `at` (the third
   * member it yielded), `ahead` is the next one it would yield, `beyond`
   * the one after. */
  struct Dir {
    const char *name;
    bool fwd;
    DBA at, ahead, beyond;
    int32_t ahead_word, back_word;
  };
  const Dir dirs[] = {
      {"forwards", true, m[2], m[3], m[4], MEMLINK_NEXT, MEMLINK_PREV},
      {"backwards", false, m[3], m[2], m[1], MEMLINK_PREV, MEMLINK_NEXT}};
  const int16_t deleted = (int16_t)~((int)ITEM - (int)REC_TYPE_BASE);
  const DBA ann = owners[0], bob = owners[1];
  struct Case {
    const char *name;
    std::function<void(const Dir &)> damage;
    int expect;
    DBA (*yield)(const Dir &);
  };
  auto ahead = [](const Dir &d) { return d.ahead; };
  const Case cases[] = {
      {"the member ahead links back elsewhere",
       [&](const Dir &d) { poke(d.ahead, link_off + d.back_word, 4, m[0]); }, S_SYSERR},
      {"the member ahead names another owner",
       [&](const Dir &d) { poke(d.ahead, link_off + MEMLINK_OWNER, 4, bob); }, S_SYSERR},
      {"the member ahead is deleted",
       [&](const Dir &d) { poke(d.ahead, RS_TYPE, 2, (uint16_t)deleted); }, S_SYSERR},
      {"the link ahead names the owner record",
       [&](const Dir &d) { poke(d.at, link_off + d.ahead_word, 4, ann); }, S_SYSERR},
      {"the link ahead names a member of another occurrence",
       [&](const Dir &d) { poke(d.at, link_off + d.ahead_word, 4, b[0]); }, S_SYSERR},
      {"the link ahead skips a member",
       [&](const Dir &d) { poke(d.at, link_off + d.ahead_word, 4, d.beyond); }, S_SYSERR},
      {"the link ahead names the current member itself",
       [&](const Dir &d) { poke(d.at, link_off + d.ahead_word, 4, d.at); }, S_SYSERR},
      {"the chain relinked soundly past a member",
       [&](const Dir &d) {
         poke(d.at, link_off + d.ahead_word, 4, d.beyond);
         poke(d.beyond, link_off + d.back_word, 4, d.at);
       },
       0, [](const Dir &d) { return d.beyond; }},
      {"a damage undone before the step",
       [&](const Dir &d) {
         poke(d.ahead, link_off + d.back_word, 4, m[0]);
         undo();
       },
       0, ahead},
      {"the link ahead ends the chain",
       [&](const Dir &d) { poke(d.at, link_off + d.ahead_word, 4, 0); }, S_EOS},
      {"the current member moved to another owner",
       [&](const Dir &d) { poke(d.at, link_off + MEMLINK_OWNER, 4, bob); }, S_SETCLASH},
      {"the current member is deleted",
       [&](const Dir &d) { poke(d.at, RS_TYPE, 2, (uint16_t)deleted); }, S_DELETED},
  };
  for (const Dir &d : dirs) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.name);
      ASSERT_EQ(d_csoset(LASTS, &ann, 0), 0);
      auto step = d.fwd ? d_findnm : d_findpm;
      for (int i = 0; i < 3; i++)
        ASSERT_EQ(i == 0 ? (d.fwd ? d_findfm : d_findlm)(LASTS, 0) : step(LASTS, 0), 0);
      ASSERT_EQ(current(), d.at);
      g_errors.clear();
      ASSERT_NO_FATAL_FAILURE(c.damage(d));
      EXPECT_EQ(step(LASTS, 0), c.expect);
      EXPECT_EQ(owner_of(LASTS), ann);
      if (c.expect == 0) {
        EXPECT_EQ(current(), c.yield(d));
        EXPECT_EQ(member_of(LASTS), c.yield(d));
      } else {
        EXPECT_EQ(current(), d.at) << "the current record stays";
        const bool kept = c.expect == S_SYSERR || c.expect == S_DELETED;
        EXPECT_EQ(member_of(LASTS), kept ? d.at : 0u);
      }
      EXPECT_EQ(g_errors, c.expect == S_SYSERR ? std::vector<int>{S_SYSERR} : std::vector<int>{});
      ASSERT_NO_FATAL_FAILURE(undo());
      EXPECT_EQ(check_sets(), "");
    }
  }
}

/* A step from the member the last step yielded, with nothing changed in
 * the cache since, uses what that step saw of the member's slot instead
 * of reading and checking it again. Each walk below runs as it comes
 * (steps back to back, the fast step) and again with the cache's change
 * counter raised before every call (every step reads the member's slot
 * again); both give the same statuses, currency, records and counters,
 * in every set order, with two member types, with and without reading
 * the record between steps, and inside a transaction over a chain that
 * grew in it. */
TEST_F(SetWalk, FastStepMatchesAStepThatReadsTheSlotAgain)
{
  const DBA ann = owners[0];
  for (int i = 0; i < 9; i++) {
    DBA d = add_item((i * 7) % 5, i);
    for (int set : {FIRSTS, LASTS, NEXTS, ASC, DESC})
      ASSERT_EQ(connect(set, ann, d), 0);
  }
  ASSERT_EQ(d_fillnew(FOLDER, "box", 0), 0);
  const DBA folder = current();
  for (int32_t i = 0; i < 6; i++) {
    ASSERT_EQ(d_fillnew(i % 2 ? PLAIN : NOTE, &i, 0), 0);
    ASSERT_EQ(connect(NOTES, folder, current()), 0);
  }
  /* member types in runs: a step's member of the type of the one before
   * and one of the other type, in turn */
  ASSERT_EQ(d_fillnew(FOLDER, "runs", 0), 0);
  const DBA runs = current();
  for (int32_t i = 0; i < 9; i++) {
    ASSERT_EQ(d_fillnew((i / 3) % 2 ? PLAIN : NOTE, &i, 0), 0);
    ASSERT_EQ(connect(NOTES, runs, current()), 0);
  }
  struct Case {
    const char *name;
    int set;
    DBA owner;
    const char *calls;  /* f l n p: d_findfm, d_findlm, d_findnm, d_findpm */
    bool read;          /* d_recread after every call */
    bool trx;           /* in a transaction that connects one more first */
  };
  const char *back_and_forth = "fnnnpnnnnppppppnnnnnnnnnnnlpppnnn";
  const Case cases[] = {
      {"first", FIRSTS, ann, back_and_forth, true, false},
      {"last", LASTS, ann, back_and_forth, true, false},
      {"next", NEXTS, ann, back_and_forth, false, false},
      {"ascending", ASC, ann, back_and_forth, true, false},
      {"descending", DESC, ann, "lppppnpppppppppfnn", false, false},
      {"two member types", NOTES, folder, back_and_forth, true, false},
      {"member types in runs", NOTES, runs, back_and_forth, true, false},
      {"member types in runs, no reads", NOTES, runs, "lpppppppppppfnnnnnnnnnn", false, false},
      {"in a transaction", LASTS, ann, back_and_forth, true, true},
  };
  struct Obs {
    int status, read;
    DBA record, member, owner;
    int record_stamp_status, member_stamp_status;
    uint32_t record_stamp, member_stamp;
    std::vector<char> bytes;
    std::vector<uint32_t> stats;
    bool operator==(const Obs &) const = default;
  };
  auto stats = [] {
    const int32_t first = db_global.cur_db_entry->db_first_file;
    return all_counters({first, first + 1});
  };
  auto walk = [&](const Case &c, bool forced) {
    std::vector<Obs> out;
    if (c.trx) {
      EXPECT_EQ(d_trbegin("walk"), 0);
      DBA d = make_item(3, "new");
      EXPECT_EQ(connect(c.set, c.owner, d), 0);
    }
    EXPECT_EQ(d_csoset(c.set, &c.owner, 0), 0);
    for (const char *k = c.calls; *k; k++) {
      if (forced)
        dio_changed();  /* no step may use what an earlier one saw */
      std::vector<uint32_t> before = stats();
      Obs o;
      o.status = *k == 'f'   ? d_findfm(c.set, 0)
                 : *k == 'l' ? d_findlm(c.set, 0)
                 : *k == 'n' ? d_findnm(c.set, 0)
                             : d_findpm(c.set, 0);
      o.read = 0;
      if (c.read) {
        o.bytes.assign(16, 0);
        o.read = d_recread(o.bytes.data(), 0);
      }
      o.stats = stats();
      for (size_t i = 0; i < o.stats.size(); i++)
        o.stats[i] -= before[i];
      o.record = current();
      o.member = member_of(c.set);
      o.owner = owner_of(c.set);
      o.record_stamp = o.member_stamp = 7;
      const std::vector<int> errors = g_errors;
      o.record_stamp_status = d_gtscr(&o.record_stamp, 0);
      o.member_stamp_status = d_gtscm(c.set, &o.member_stamp, 0);
      g_errors = errors;  /* not the -9 of no current member after an end */
      out.push_back(o);
    }
    if (c.trx) {
      EXPECT_EQ(d_trabort(), 0);
    }
    return out;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    walk(c, false);  /* the same cache contents for both walks */
    const std::vector<Obs> fast = walk(c, false), slow = walk(c, true);
    ASSERT_EQ(fast.size(), slow.size());
    int ended = 0;
    for (size_t i = 0; i < fast.size(); i++) {
      EXPECT_EQ(fast[i], slow[i]) << "call " << i << " (" << c.calls[i] << ")";
      ended += fast[i].status == S_EOS;
    }
    EXPECT_GE(ended, 1) << "the walk reaches an end";
    EXPECT_EQ(check_sets(), "");
  }
  EXPECT_EQ(g_errors, std::vector<int>{});
}

/* A step that goes on with its walk takes the record type of the member
 * ahead from the member before it when both slots carry the same type word
 * and stored file; anything else there is looked up and checked in full.
 * Each change below is made to a member ahead before a walk begins, so
 * that the steps up to it go on with the walk; the walk runs again with
 * the cache's change counter raised before every call (every step reads
 * and checks in full): both give the same statuses, errors, currency,
 * records and counters, forwards and backwards. */
TEST_F(SetWalk, StepOnChecksTheMemberAheadAsAFullStep)
{
  std::vector<DBA> m;
  for (int i = 0; i < 7; i++) {
    m.push_back(add_item(i, i));
    ASSERT_EQ(connect(LASTS, owners[0], m.back()), 0);
  }
  const int32_t s = global_set(LASTS);
  const int32_t item = db_global.cur_db_entry->db_first_record + ((int)ITEM - (int)REC_TYPE_BASE);
  const int32_t link_off = set_member_def(s, item)->mem_link_offset;
  const int16_t item_word = (int16_t)((int)ITEM - (int)REC_TYPE_BASE);
  const int16_t owner_word = (int16_t)((int)OWNER - (int)REC_TYPE_BASE);
  /* a change of 2 or 4 bytes in a cached slot, undone after each case */
  struct Saved {
    DBA dba = 0;
    int32_t off = 0, len = 0;
    char old[4] = {};
  } saved;
  auto poke = [&](DBA dba, int32_t off, int32_t len, uint32_t value) {
    char *slot = nullptr;
    ASSERT_EQ(dio_read(dba, &slot, 1), 0);
    saved = {dba, off, len, {}};
    memcpy(saved.old, slot + off, (size_t)len);
    if (len == 2) {
      const int16_t v = (int16_t)value;
      memcpy(slot + off, &v, 2);
    } else {
      memcpy(slot + off, &value, 4);
    }
    ASSERT_EQ(dio_write(dba, 1), 0);
  };
  auto undo = [&]() {
    char *slot = nullptr;
    ASSERT_EQ(dio_read(saved.dba, &slot, 1), 0);
    memcpy(slot + saved.off, saved.old, (size_t)saved.len);
    ASSERT_EQ(dio_write(saved.dba, 1), 0);
  };
  struct Dir {
    const char *name;
    bool fwd;
    DBA target;  /* the fifth member the walk reaches */
    int32_t back_word;
  };
  const Dir dirs[] = {{"forwards", true, m[4], MEMLINK_PREV},
                      {"backwards", false, m[2], MEMLINK_NEXT}};
  struct Case {
    const char *name;
    int32_t off, len;
    uint32_t (*value)(const Dir &, const std::vector<DBA> &);
    int expect;  /* of the step that reaches the target */
  };
  const DBA other_owner = owners[1];
  static DBA s_other;
  s_other = other_owner;
  static int16_t s_owner_word, s_item_word;
  s_owner_word = owner_word;
  s_item_word = item_word;
  const Case cases[] = {
      {"its stored address names another file", RS_OWN_DBA, 4,
       [](const Dir &d, const std::vector<DBA> &) {
         return (uint32_t)((d.target & 0xFFFFFFu) | (1u << 24));
       },
       S_SYSERR},
      {"it is deleted", RS_TYPE, 2,
       [](const Dir &, const std::vector<DBA> &) { return (uint32_t)(uint16_t)~s_item_word; },
       S_SYSERR},
      {"it is of a record type outside the set", RS_TYPE, 2,
       [](const Dir &, const std::vector<DBA> &) { return (uint32_t)(uint16_t)s_owner_word; },
       S_SYSERR},
      {"its lock bit is set", RS_TYPE, 2,
       [](const Dir &, const std::vector<DBA> &) {
         return (uint32_t)(uint16_t)(s_item_word | RS_RLB);
       },
       0},
      {"it names another owner", link_off + MEMLINK_OWNER, 4,
       [](const Dir &, const std::vector<DBA> &) { return (uint32_t)s_other; }, S_SYSERR},
      {"it links back elsewhere", -1, 4,
       [](const Dir &, const std::vector<DBA> &mm) { return (uint32_t)mm[0]; }, S_SYSERR},
  };
  struct Obs {
    int status, read;
    DBA record, member;
    std::vector<int> errors;
    std::vector<uint32_t> stats;
    Item it;
    bool operator==(const Obs &o) const
    {
      return status == o.status && read == o.read && record == o.record &&
             member == o.member && errors == o.errors && stats == o.stats &&
             it.val == o.it.val && memcmp(it.tag, o.it.tag, sizeof it.tag) == 0;
    }
  };
  auto walk = [&](const Dir &d, bool forced) {
    std::vector<Obs> out;
    EXPECT_EQ(d_csoset(LASTS, &owners[0], 0), 0);
    for (int i = 0; i < 8; i++) {
      if (forced)
        dio_changed();
      g_errors.clear();
      const Counts c0 = counts();
      Obs o;
      o.status = i == 0 ? (d.fwd ? d_findfm : d_findlm)(LASTS, 0)
                        : (d.fwd ? d_findnm : d_findpm)(LASTS, 0);
      const Counts c1 = counts();
      o.errors = g_errors;
      o.stats = {c1.lookups - c0.lookups, c1.hits - c0.hits, c1.file_lookups - c0.file_lookups,
                 c1.file_hits - c0.file_hits};
      memset(&o.it, 0, sizeof o.it);
      o.read = d_recread(&o.it, 0);
      o.record = current();
      o.member = member_of(LASTS);
      out.push_back(o);
      if (o.status != 0)
        break;
    }
    g_errors.clear();
    return out;
  };
  for (const Dir &d : dirs) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.name);
      ASSERT_NO_FATAL_FAILURE(poke(d.target, c.off >= 0 ? c.off : link_off + d.back_word,
                                   c.len, c.value(d, m)));
      walk(d, false);  /* the same cache contents for both walks */
      const std::vector<Obs> fast = walk(d, false), slow = walk(d, true);
      ASSERT_EQ(fast.size(), slow.size());
      for (size_t i = 0; i < fast.size(); i++)
        EXPECT_EQ(fast[i], slow[i]) << "call " << i;
      ASSERT_GE(fast.size(), 5u);
      EXPECT_EQ(fast[4].status, c.expect) << "the step that reaches the member";
      EXPECT_EQ(fast[4].errors, c.expect == S_SYSERR ? std::vector<int>{S_SYSERR} : std::vector<int>{});
      if (c.expect == S_SYSERR) {
        EXPECT_EQ(fast[4].member, fast[3].record) << "the member stays";
      } else {
        EXPECT_EQ(fast[4].record, d.target);
      }
      ASSERT_NO_FATAL_FAILURE(undo());
      EXPECT_EQ(check_sets(), "");
    }
  }
}

/* Walks in two open databases at once, steps in one between steps in the
 * other, with the database named by its number and by d_setdb: a walk
 * goes on only in its own database, and each step gives what it gives
 * with the cache's change counter raised before every call (every step
 * reads and checks in full): statuses, both databases' currency, the
 * records read and the counters. */
TEST_F(SetWalk, StepsInTwoDatabasesMatchFullSteps)
{
  ASSERT_NO_FATAL_FAILURE(open_other_first());
  /* Set numbers name sets in both: pq and firsts, pr and lasts. */
  const int P = REC_TYPE_BASE, Q = REC_TYPE_BASE + 1, PQ = SET_TYPE_BASE, PR = PQ + 1;
  int32_t v = 1;
  ASSERT_EQ(d_fillnew(P, &v, 0), 0);
  ASSERT_EQ(d_setor(PQ, 0), 0);
  ASSERT_EQ(d_setor(PR, 0), 0);
  for (int32_t i = 0; i < 5; i++) {
    ASSERT_EQ(d_fillnew(Q, &i, 0), 0);
    ASSERT_EQ(d_connect(PQ, 0), 0);
    ASSERT_EQ(d_connect(PR, 0), 0);
  }
  char oname[12] = "zed";
  ASSERT_EQ(d_fillnew(OWNER, oname, 1), 0);
  ASSERT_EQ(d_setor(LASTS, 1), 0);
  ASSERT_EQ(d_setor(FIRSTS, 1), 0);
  for (int32_t i = 0; i < 6; i++) {
    Item it;
    memset(&it, 0, sizeof it);
    it.val = 100 + i;
    ASSERT_EQ(d_fillnew(ITEM, &it, 1), 0);
    ASSERT_EQ(d_connect(LASTS, 1), 0);
    ASSERT_EQ(d_connect(FIRSTS, 1), 0);
  }
  ASSERT_EQ(d_setdb(1), 0);
  /* database 0: a, n, p d_findfm/d_findnm/d_findpm on pq; x, y, z on pr.
   * database 1: A, N, P on lasts; X, Y on firsts (d_findfm, d_findnm);
   * S d_findnm on lasts in the selected database. */
  const char *calls = "xyaANNnnNSSnSNNPPnnNNSSSNnnYPPPPppYyyXAYSzzNYnY";
  struct Obs {
    int status, read;
    DBA rec0, rec1;
    std::vector<DBA> mem;
    int32_t val;
    std::vector<uint32_t> stats;
    bool operator==(const Obs &) const = default;
  };
  auto stats = [] {
    return all_counters({db_global.db_table[0].db_first_file, db_global.db_table[1].db_first_file});
  };
  auto walk = [&](bool forced) {
    std::vector<Obs> out;
    for (const char *k = calls; *k; k++) {
      if (forced)
        dio_changed();
      const std::vector<uint32_t> before = stats();
      Obs o;
      const bool zero = *k >= 'a';
      const char c = (char)(zero ? *k : *k - 'A' + 'a');
      const bool second = c == 'x' || c == 'y' || c == 'z';
      const int set = zero ? (second ? PR : PQ) : (second ? FIRSTS : LASTS);
      const int dbn = zero ? 0 : *k == 'S' ? -1 : 1;
      o.status = c == 'a' || c == 'x'   ? d_findfm(set, dbn)
                 : c == 'p' || c == 'z' ? d_findpm(set, dbn)
                                        : d_findnm(set, dbn);
      char buf[16] = {};
      o.read = d_recread(buf, dbn);
      memcpy(&o.val, buf, sizeof o.val);
      o.stats = stats();
      for (size_t i = 0; i < o.stats.size(); i++)
        o.stats[i] -= before[i];
      o.rec0 = o.rec1 = 0;
      d_crget(&o.rec0, 0);
      d_crget(&o.rec1, 1);
      o.mem = {0, 0, 0, 0};
      d_csmget(PQ, &o.mem[0], 0);
      d_csmget(PR, &o.mem[1], 0);
      d_csmget(FIRSTS, &o.mem[2], 1);
      d_csmget(LASTS, &o.mem[3], 1);
      out.push_back(o);
    }
    return out;
  };
  walk(false);
  const std::vector<Obs> fast = walk(false), slow = walk(true);
  ASSERT_EQ(fast.size(), slow.size());
  int ended = 0;
  for (size_t i = 0; i < fast.size(); i++) {
    EXPECT_EQ(fast[i], slow[i]) << "call " << i << " (" << calls[i] << ")";
    ended += fast[i].status == S_EOS;
  }
  EXPECT_GE(ended, 4) << "the walks reach their ends";
  EXPECT_EQ(g_errors, std::vector<int>{});
}

/* The set number conversion of the set calls (set_index) gives what
 * nset_check gives, with two databases open so that the second's sets do
 * not start at global index 0, and with none open; every call taking a set
 * number reports the same. */
TEST_F(SetWalk, SetNumbersConvertAsTheDictionarySays)
{
  ASSERT_NO_FATAL_FAILURE(open_other_first());
  const int32_t numbers[] = {SET_TYPE_BASE, SET_TYPE_BASE + 1, SET_TYPE_BASE + 2,
                             NOTES, NOTES + 1, SET_TYPE_BASE - 1, 0, -1,
                             INT32_MIN, INT32_MAX, REC_TYPE_BASE};
  auto same = [&](int32_t n) {
    SCOPED_TRACE(n);
    int32_t a = -7, b = -7;
    g_errors.clear();
    db_status = 99;
    const int32_t ra = set_index(n, &a);
    const int32_t da = db_status;
    const std::vector<int> ea = g_errors;
    g_errors.clear();
    db_status = 99;
    const int32_t rb = nset_check(n, &b, nullptr);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a, b);
    EXPECT_EQ(da, db_status);
    EXPECT_EQ(ea, g_errors);
    return rb;
  };
  for (int db : {0, 1}) {
    SCOPED_TRACE(db);
    DBA none = 0;
    d_crget(&none, db); /* db becomes the current database */
    g_errors.clear();
    const int32_t count = db == 0 ? 2 : NOTES + 1 - SET_TYPE_BASE;
    for (int32_t n : numbers) {
      const bool valid = n >= SET_TYPE_BASE && n < SET_TYPE_BASE + count;
      d_crget(&none, db);
      EXPECT_EQ(same(n), valid ? 0 : S_INVSET) << n;
      for (int dbn : {0, 1}) {
        g_errors.clear();
        const bool ok = n >= SET_TYPE_BASE &&
                        n < SET_TYPE_BASE + (dbn == 0 ? 2 : NOTES + 1 - SET_TYPE_BASE);
        EXPECT_EQ(d_findnm(n, dbn), ok ? S_NOCO : S_INVSET) << n << " in " << dbn;
        EXPECT_EQ(g_errors, std::vector<int>{ok ? S_NOCO : S_INVSET});
        int32_t members = 0;
        EXPECT_EQ(d_members(n, &members, dbn), ok ? S_NOCO : S_INVSET);
      }
    }
  }
  ASSERT_EQ(d_close(), 0);
  for (int32_t n : numbers)
    same(n);
}

}  // namespace
