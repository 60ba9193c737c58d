// The pools of the web fetch: an object handed back comes out again cleared,
// and a cleared response keeps ordinary buffers but drops huge ones.
#include <gtest/gtest.h>

#include "probes/fetch_objects.h"
#include "probes/object_pool.h"

namespace morvik::probes {
namespace {

TEST(ObjectPool, HandsBackTheSameObjectCleared) {
  ObjectPool<Response> pool;
  Response* first = pool.take();
  first->answer.body = "body";
  first->answer.head.status = 200;
  first->answer.head.contentType = "text/plain";
  first->decoded = "decoded";
  first->failure = "ERR: x\n";
  pool.giveBack(first);

  Response* again = pool.take();
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->answer.body, "");
  EXPECT_EQ(again->answer.head.status, 0);
  EXPECT_FALSE(again->answer.head.contentType);
  EXPECT_EQ(again->decoded, "");
  EXPECT_EQ(again->failure, "");
  Response* fresh = pool.take();
  EXPECT_NE(fresh, again);  // empty pool: a new one
  pool.giveBack(fresh);
  pool.giveBack(again);
}

TEST(ObjectPool, ResponseKeepsOrdinaryBuffersAndDropsHugeOnes) {
  Response response;
  response.answer.body.assign(64 * 1024, 'x');
  response.decoded.assign(8 << 20, 'y');
  response.clear();
  EXPECT_GE(response.answer.body.capacity(), 64u * 1024);
  EXPECT_LT(response.decoded.capacity(), 1u << 20);
}

}  // namespace
}  // namespace morvik::probes
