/*
 * The TAF reader against damaged files: seeded random mutations of sound
 * images (bytes flipped, fields set to edge values, files cut short or
 * grown). Every access either accepts an image that the checker finds
 * sound, or refuses it with -907 and leaves the file as it was. CI runs a
 * fixed count; HYDB_DEEP=1 runs many more.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "taf_fixture.h"

using namespace taftest;

namespace {

int runs()
{
  const char *deep = getenv("HYDB_DEEP");
  return deep != nullptr && strcmp(deep, "1") == 0 ? 500000 : 10000;
}

std::vector<unsigned char> mutate(std::mt19937 &rng)
{
  TAF_FILE base = image((int16_t)(rng() % 13), (int16_t)(rng() % 5), "lm",
                        {"a.log", "bb.log", "ccc.log"});
  base.log_count = (int16_t)(rng() % 10);
  for (int i = 3; i < base.log_count; i++)
    memset(base.logs[i], 'x', 1 + rng() % TAF_LOG_LEN);
  std::vector<unsigned char> b(TAF_SIZE);
  memcpy(b.data(), &base, TAF_SIZE);
  int edits = 1 + (int)(rng() % 6);
  for (int e = 0; e < edits; e++) {
    size_t at = rng() % b.size();
    switch (rng() % 5) {
    case 0:
      b[at] ^= (unsigned char)(1u << (rng() % 8));
      break;
    case 1:
      b[at] = (unsigned char)rng();
      break;
    case 2: {
      /* a 16-bit header field set to an edge value */
      static const size_t fields[] = {0, 2, 36};
      static const int16_t values[] = {-32768, -1, 0, 9, 10, 12, 13, 32767};
      int16_t v = values[rng() % 8];
      memcpy(b.data() + fields[rng() % 3], &v, 2);
      break;
    }
    case 3:
      b.resize(rng() % (TAF_SIZE + 1));
      if (b.empty())
        b.push_back(0);
      break;
    default:
      memset(b.data() + at, (int)(rng() % 2 ? 'z' : 0), (b.size() - at) % 64);
      break;
    }
  }
  return b;
}

TEST_F(TafTest, ReaderFuzzAcceptsOnlySoundImagesAndNeverWritesARefusedOne)
{
  const uint32_t seed = 0x7a6f6c74u;
  std::mt19937 rng(seed);
  int accepted = 0, refused = 0;
  const int n = runs();
  for (int i = 0; i < n; i++) {
    std::vector<unsigned char> bytes = mutate(rng);
    /* a new file each run: rewriting one file in place makes the file
     * system flush it every time */
    const std::string name = "fuzz" + std::to_string(i) + ".taf";
    ASSERT_EQ(d_dbtaf(name.c_str()), 0);
    write_bytes(dir + "/" + name, bytes.data(), bytes.size());
    g_reported.clear();
    int32_t st = qmr_taf_access(0);
    if (st == 0) {
      accepted++;
      ASSERT_EQ(taf_check(&tafbuf), 0) << "seed " << seed << " run " << i;
      std::vector<unsigned char> padded = bytes;
      padded.resize(TAF_SIZE, 0);
      ASSERT_EQ(memcmp(&tafbuf, padded.data(), TAF_SIZE), 0) << "run " << i;
      ASSERT_EQ(taf_unlock(0), 0);
    } else {
      refused++;
      ASSERT_EQ(st, S_TAFIO) << "seed " << seed << " run " << i;
      ASSERT_EQ(file_bytes(dir + "/" + name), bytes) << "a refused TAF was written, run " << i;
    }
    ASSERT_EQ(qmr_taf_close(), 0);
    unlink((dir + "/" + name).c_str());
  }
  EXPECT_GT(accepted, n / 20);
  EXPECT_GT(refused, n / 20);
  std::printf("TAF reader fuzz: %d images, %d accepted, %d refused (seed %u)\n", n,
              accepted, refused, seed);
}

}  // namespace
