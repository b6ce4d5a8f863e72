/*
 * engine_memory.cpp: "memory", the limits of this machine behind the
 * benchmark's Engine interface. No engine can beat these:
 *
 *   load        append to an array, then sort it by key
 *   lookup      binary search in the sorted array, record copied out
 *   key scan    the sorted array front to back, record copied out
 *   type scan   the same array (it is its own physical order)
 *   navigation  owners hold a pointer to their first member; members are
 *               allocated in creation order (scattered or clustered) and
 *               chained by a next pointer; owners found by binary search
 *   durable     a 64-byte pwrite and fdatasync at successive offsets of a
 *               preallocated, synced file: the file system's commit rate
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "bench.h"

namespace bench {
namespace {

struct Node {
  Member m;
  Node *next;
};

class Memory final : public Engine {
 public:
  explicit Memory(const Config &cfg) : cfg_(cfg) {}
  ~Memory() override { close(); }

  const char *name() const override { return "memory"; }
  bool has(int) const override { return true; }

  bool load(const std::string &, const std::vector<Rec> &recs) override
  {
    stored_.clear();
    stored_.reserve(recs.size());
    for (const Rec &r : recs)
      stored_.push_back(r);
    std::sort(stored_.begin(), stored_.end(),
              [](const Rec &a, const Rec &b) { return a.key < b.key; });
    return true;
  }

  bool open(const std::string &) override { return true; }

  bool lookup(const int32_t *keys, size_t n, uint64_t &sum) override
  {
    Rec r;
    for (size_t i = 0; i < n; i++) {
      auto it = std::lower_bound(stored_.begin(), stored_.end(), keys[i],
                                 [](const Rec &a, int32_t k) { return a.key < k; });
      if (it == stored_.end() || it->key != keys[i])
        return fail("key not found");
      memcpy(&r, &*it, sizeof r);
      sum += check_of(r.key, r.payload);
    }
    return true;
  }

  bool key_scan(uint64_t &count, uint64_t &sum) override
  {
    Rec r;
    for (const Rec &s : stored_) {
      memcpy(&r, &s, sizeof r);
      sum += check_of(r.key, r.payload);
      count++;
    }
    return true;
  }

  bool type_scan(uint64_t &count, uint64_t &sum) override { return key_scan(count, sum); }

  void close() override
  {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

  bool nav_build(const std::string &, int owners, const std::vector<Member> &members) override
  {
    nodes_.assign(members.size(), Node{});
    owner_ids_.resize((size_t)owners);
    first_.assign((size_t)owners, nullptr);
    last_.assign((size_t)owners, nullptr);
    for (int i = 0; i < owners; i++)
      owner_ids_[(size_t)i] = i;
    for (size_t i = 0; i < members.size(); i++) {
      Node *nd = &nodes_[i];
      nd->m = members[i];
      nd->next = nullptr;
      size_t o = (size_t)members[i].owner;
      if (last_[o] != nullptr)
        last_[o]->next = nd;
      else
        first_[o] = nd;
      last_[o] = nd;
    }
    return true;
  }

  bool nav_walk(const int32_t *order, int n, uint64_t &visited, uint64_t &sum) override
  {
    Member m;
    for (int i = 0; i < n; i++) {
      auto it = std::lower_bound(owner_ids_.begin(), owner_ids_.end(), order[i]);
      if (it == owner_ids_.end() || *it != order[i])
        return fail("owner not found");
      for (const Node *nd = first_[(size_t)(it - owner_ids_.begin())]; nd; nd = nd->next) {
        memcpy(&m, &nd->m, sizeof m);
        sum += check_of(m.id, m.payload);
        visited++;
      }
    }
    return true;
  }

  bool durable_open(const std::string &dir) override
  {
    close();
    path_ = dir + "/sync.dat";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0)
      return fail("cannot create " + path_);
    /* Written (not just sized) and synced, so that each later fdatasync has
     * only data to write and no block allocation or size change. */
    std::vector<uint8_t> zero(1 << 16, 0);
    size_t bytes = (cfg_.commits + 1) * sizeof(Rec);
    for (size_t off = 0; off < bytes; off += zero.size())
      if (pwrite(fd_, zero.data(), zero.size(), (off_t)off) != (ssize_t)zero.size())
        return fail("cannot preallocate " + path_);
    if (fsync(fd_) != 0)
      return fail("fsync failed");
    offset_ = 0;
    return true;
  }

  bool durable_commit(const Rec &rec) override
  {
    if (pwrite(fd_, &rec, sizeof rec, (off_t)offset_) != (ssize_t)sizeof rec ||
        fdatasync(fd_) != 0)
      return fail("write or fdatasync failed");
    offset_ += sizeof rec;
    return true;
  }

  bool durable_verify(const std::vector<Rec> &recs, size_t n) override
  {
    Rec r;
    for (size_t i = 0; i < n; i++)
      if (pread(fd_, &r, sizeof r, (off_t)(i * sizeof r)) != (ssize_t)sizeof r ||
          memcmp(&r, &recs[i], sizeof r) != 0)
        return fail("committed record " + std::to_string(i) + " lost");
    close();
    return true;
  }

 private:
  const Config &cfg_;
  std::vector<Rec> stored_;
  std::vector<Node> nodes_;
  std::vector<int32_t> owner_ids_;
  std::vector<Node *> first_, last_;
  std::string path_;
  int fd_ = -1;
  size_t offset_ = 0;
};

}  // namespace

std::unique_ptr<Engine> make_memory(const Config &cfg)
{
  return std::make_unique<Memory>(cfg);
}

}  // namespace bench
