/*
 * Randomized set workload against an in-memory model: connections in all
 * five orders, disconnections, sort-field rewrites and d_disdel, with the
 * chains compared after every step and the set checker run throughout.
 * On a difference the operations so far are printed.
 */
#include <algorithm>
#include <map>
#include <random>

#include "set_fixture.h"

using namespace settest;

namespace {

// op_connect and op_discon index this with rng() % 5, so a set added here needs that 5 changed
// too; reordering the entries changes the workload a seed produces.
const int kSets[] = {FIRSTS, LASTS, NEXTS, ASC, DESC};

struct ModelItem {
  DBA dba;
  int32_t val;
  std::string tag;
};

// Each op_ method makes the library calls, checks their status and repeats the effect on items and
// chains; compare() then reads the real chains back as tags.
class SetModel : public SetDb {
protected:
  std::vector<DBA> owners;
  std::map<DBA, ModelItem> items;
  /* chain per (set, owner), in order */
  std::map<std::pair<int, DBA>, std::vector<DBA>> chains;
  std::vector<std::string> log;
  // Runs on across both seeds, so a tag in the log names one item even when a deleted item's
  // address is used again.
  int next_tag = 0;

  void SetUp() override
  {
    SetDb::SetUp();
    create(kSetSchema);
    for (const char *n : {"o1", "o2", "o3"})
      owners.push_back(make_owner(n));
  }

  // Returns 0 when the item is in no chain of the set. An item sits under at most one owner per
  // set, so the first hit is the answer.
  DBA owner_in(int set, DBA item)
  {
    for (DBA o : owners) {
      auto &c = chains[{set, o}];
      if (std::find(c.begin(), c.end(), item) != c.end())
        return o;
    }
    return 0;
  }

  /* Where a sorted set puts a member: before the first that does not sort
   * before it. */
  void sorted_insert(int set, DBA owner, DBA item)
  {
    auto &c = chains[{set, owner}];
    int32_t v = items[item].val;
    // Among equal values the new member goes first: in ASC, inserting 3 into 1 3 5 puts it before
    // the old 3, and in DESC 5 3 1 likewise.
    auto pos = std::find_if(c.begin(), c.end(), [&](DBA m) {
      return set == ASC ? items[m].val >= v : items[m].val <= v;
    });
    c.insert(pos, item);
  }

  std::string model_chain(int set, DBA owner)
  {
    std::string out;
    for (DBA m : chains[{set, owner}])
      out += (out.empty() ? "" : " ") + items[m].tag;
    return out;
  }

  std::string history() const
  {
    std::string out;
    for (const std::string &l : log)
      out += l + "\n";
    return out;
  }

  void compare()
  {
    for (int set : kSets)
      for (DBA o : owners)
        ASSERT_EQ(chain(set, o), model_chain(set, o))
            << "set " << set << " owner " << o << " after:\n" << history();
  }

  void op_create(std::mt19937 &rng)
  {
    // Six possible values make duplicates frequent, which exercises the place of equal sort keys.
    int32_t v = (int32_t)(rng() % 6);
    std::string tag = settest::numbered("i", next_tag++);
    DBA d = make_item(v, tag.c_str());
    items[d] = {d, v, tag};
    log.push_back("create " + tag + " val " + std::to_string(v));
  }

  void op_connect(std::mt19937 &rng, DBA item)
  {
    int set = kSets[rng() % 5];
    if (owner_in(set, item) != 0)
      return;
    DBA owner = owners[rng() % owners.size()];
    auto &c = chains[{set, owner}];
    // Setting the owner leaves no current member, which is why NEXTS with after == 0 is modelled
    // as an insert at the front.
    ASSERT_EQ(d_csoset(set, &owner, 0), 0);
    std::string where;
    DBA after = 0;
    if (set == NEXTS && !c.empty() && rng() % 3 != 0) {
      after = c[rng() % c.size()];
      ASSERT_EQ(d_csmset(set, &after, 0), 0);
      where = " after " + items[after].tag;
    }
    log.push_back("connect " + items[item].tag + " set " + std::to_string(set) +
                  " owner " + std::to_string(owner) + where);
    // d_connect takes the current record as the new member, so the item has to be made current
    // first.
    ASSERT_EQ(d_crset(&item, 0), 0);
    ASSERT_EQ(d_connect(set, 0), 0) << history();
    switch (set) {
    case FIRSTS:
      c.insert(c.begin(), item);
      break;
    case LASTS:
      c.push_back(item);
      break;
    case NEXTS:
      if (after == 0)
        c.insert(c.begin(), item);
      else
        c.insert(std::find(c.begin(), c.end(), after) + 1, item);
      break;
    default:
      sorted_insert(set, owner, item);
    }
  }

  void op_discon(std::mt19937 &rng, DBA item)
  {
    int set = kSets[rng() % 5];
    DBA owner = owner_in(set, item);
    if (owner == 0)
      return;
    log.push_back("discon " + items[item].tag + " set " + std::to_string(set));
    ASSERT_EQ(d_csmset(set, &item, 0), 0);
    auto &c = chains[{set, owner}];
    auto it = std::find(c.begin(), c.end(), item);
    // Taken before the erase below invalidates the iterator. d_discon reports S_EOS when no member
    // follows the removed one, which includes a chain of one.
    bool last = it + 1 == c.end();
    ASSERT_EQ(d_discon(set, 0), last ? S_EOS : 0) << history();
    c.erase(it);
  }

  void op_rewrite(std::mt19937 &rng, DBA item)
  {
    int32_t v = (int32_t)(rng() % 6);
    log.push_back("rewrite " + items[item].tag + " val " + std::to_string(v));
    ASSERT_EQ(d_crset(&item, 0), 0);
    ASSERT_EQ(d_crwrite(I_VAL, &v, 0), 0) << history();
    int32_t old = items[item].val;
    items[item].val = v;
    // An unchanged value must keep its place. With x and y both 3 in ASC, reinserting y would turn
    // x y into y x.
    if (old == v)
      return;
    for (int set : {ASC, DESC}) {
      DBA owner = owner_in(set, item);
      if (owner == 0)
        continue;
      auto &c = chains[{set, owner}];
      // Erased before the reinsertion, or the item would be compared with itself and end up in the
      // chain twice.
      c.erase(std::find(c.begin(), c.end(), item));
      sorted_insert(set, owner, item);
    }
  }

  void op_disdel(DBA item)
  {
    log.push_back("disdel " + items[item].tag);
    ASSERT_EQ(d_crset(&item, 0), 0);
    ASSERT_EQ(d_disdel(0), 0) << history();
    for (int set : kSets) {
      DBA owner = owner_in(set, item);
      if (owner != 0) {
        auto &c = chains[{set, owner}];
        c.erase(std::find(c.begin(), c.end(), item));
      }
    }
    items.erase(item);
  }
};

TEST_F(SetModel, RandomWorkloadMatchesModel)
{
  // The second seed goes on with the records and chains the first one left.
  for (unsigned seed : {1u, 7u}) {
    std::mt19937 rng(seed);
    for (int step = 0; step < 300; step++) {
      unsigned r = rng() % 10;
      if (items.size() < 4 || r == 0) {
        op_create(rng);
      } else {
        auto it = items.begin();
        std::advance(it, (long)(rng() % items.size()));
        DBA item = it->first;
        if (r <= 4) {
          op_connect(rng, item);
        } else if (r <= 6) {
          op_discon(rng, item);
        } else if (r <= 8) {
          op_rewrite(rng, item);
        } else {
          op_disdel(item);
        }
      }
      // A failed ASSERT in an op_ method returns from that method only, so the test has to stop
      // itself here and after compare().
      if (HasFatalFailure())
        return;
      compare();
      if (HasFatalFailure())
        return;
      if (step % 25 == 0) {
        ASSERT_EQ(check_sets(), "") << history();
      }
    }
  }
  EXPECT_TRUE(g_errors.empty());
  // Of the 600 steps, those that pick an item already connected, or not connected, in the drawn
  // set log nothing.
  EXPECT_GT(log.size(), 400u) << "the workload ran";
}

}  // namespace
