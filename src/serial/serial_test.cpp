// The receive ring and the transmit queue, on the virtual host.
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "protocol/unit.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

std::vector<std::uint8_t> take_all(Link& link) {
  std::vector<std::uint8_t> got;
  while (rxcheck(link) == 1) got.push_back(static_cast<std::uint8_t>(rxreceive(link)));
  return got;
}

TEST(RxRing, DropsWhileNinetyNineUnreadAndStoresAgainAfterOneIsTaken) {
  VirtualHostScope vh;
  for (int i = 0; i < 99; ++i) rxint(vh.unit().link, static_cast<std::uint8_t>(i));
  rxint(vh.unit().link, 200);  // dropped: the ring keeps the 99 it holds
  EXPECT_EQ(rxcheck(vh.unit().link), 1);
  EXPECT_EQ(rxreceive(vh.unit().link), 0);
  rxint(vh.unit().link, 201);
  rxint(vh.unit().link, 202);  // full again: dropped
  std::vector<std::uint8_t> want;
  for (int i = 1; i < 99; ++i) want.push_back(static_cast<std::uint8_t>(i));
  want.push_back(201);
  EXPECT_EQ(take_all(vh.unit().link), want);
}

TEST(RxRing, TwoHundredFiftyBytesOneAtATimeComeOutInOrderAcrossTheWrap) {
  VirtualHostScope vh;
  for (int i = 0; i < 250; ++i) {
    rxint(vh.unit().link, static_cast<std::uint8_t>(i));
    ASSERT_EQ(rxcheck(vh.unit().link), 1);
    ASSERT_EQ(rxreceive(vh.unit().link), i);
  }
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  EXPECT_EQ(vh.unit().link.rx.ptr.load(), 50);
  EXPECT_EQ(vh.unit().link.rx.tail.load(), 50);
}

TEST(RxRing, EmptyRingAndReceivedZero) {
  VirtualHostScope vh;
  for (int i = 0; i < 37; ++i) rxint(vh.unit().link, 1);
  take_all(vh.unit().link);
  EXPECT_EQ(rxreceive(vh.unit().link), 0);  // empty: 0, positions unchanged
  EXPECT_EQ(vh.unit().link.rx.ptr.load(), 37);
  EXPECT_EQ(vh.unit().link.rx.tail.load(), 37);

  rxint(vh.unit().link, 0x00);
  ASSERT_EQ(rxcheck(vh.unit().link), 1);  // a received 0x00 is told apart by rxcheck
  EXPECT_EQ(rxreceive(vh.unit().link), 0);
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
}

TEST(RxRing, FlushForgetsUnreadBytesButNotLaterOnes) {
  VirtualHostScope vh;
  vh->deliver({1, 2, 3, 4, 5});
  rxreceive(vh.unit().link);
  rxflush(vh.unit().link);
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  vh->deliver({7, 0, 9});
  EXPECT_EQ(take_all(vh.unit().link), (std::vector<std::uint8_t>{7, 0, 9}));
}

// The receive thread stores while the foreground takes; every byte arrives once, in order.
TEST(RxRing, ConcurrentProducerAndConsumerKeepOrder) {
  VirtualHostScope vh;
  Link& link = vh.unit().link;
  constexpr int kBytes = 100000;
  std::thread producer([&link] {
    for (int i = 0; i < kBytes; ++i) {
      // Never offer a byte to a full ring, so none is dropped.
      for (;;) {
        const int t = link.rx.tail.load();
        const int p = link.rx.ptr.load();
        if ((t >= p ? t - p : t + 100 - p) < 99) break;
        std::this_thread::yield();
      }
      rxint(link, static_cast<std::uint8_t>(i));
    }
  });
  int next = 0;
  while (next < kBytes) {
    if (rxcheck(link) == 1) {
      const int b = rxreceive(link);
      ASSERT_EQ(b, next & 0xFF);
      ++next;
    }
  }
  producer.join();
}

TEST(TxQueue, FullAtFiveHundredNineteen) {
  VirtualHostScope vh;
  for (int i = 0; i < 519; ++i)
    ASSERT_EQ(sndstart(vh.unit().link, static_cast<std::uint8_t>(i)), 1);
  EXPECT_EQ(sndstart(vh.unit().link, 0xEE), 0);
  EXPECT_EQ(vh.unit().link.tx.t_tail.load(), 519);
  EXPECT_EQ(vh.unit().link.tx.t_ptr.load(), 0);
  EXPECT_TRUE(vh->wire.empty());  // sndstart sends nothing
  txflash(vh.unit().link);
  ASSERT_EQ(vh->wire.size(), 519u);
  for (int i = 0; i < 519; ++i) ASSERT_EQ(vh->wire[i], static_cast<std::uint8_t>(i));
  EXPECT_EQ(sndstart(vh.unit().link, 1), 1);  // wraps: the queue takes bytes again
}

// A block is queued as far as there is room, and what lies on both sides of the ring's
// wrap goes out in order.
TEST(TxQueue, BlocksTakeWhatFitsAndLeaveInOrderAcrossTheWrap) {
  VirtualHostScope vh;
  Link& link = vh.unit().link;
  std::vector<std::uint8_t> bytes(700);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(sndstart_bytes(link, bytes.data(), bytes.size()), 519u);
  EXPECT_EQ(sndstart_bytes(link, bytes.data(), 1), 0u);
  txflash(link);
  EXPECT_EQ(sndstart_bytes(link, &bytes[519], 181), 181u);  // 1 before the wrap, 180 after
  EXPECT_EQ(link.tx.t_tail.load(), 180);
  txflash(link);
  EXPECT_EQ(vh->wire, bytes);
  EXPECT_EQ(link.tx.t_ptr.load(), 180);
}

TEST(TxQueue, EmptyQueueDoesNotLookAtTheLine) {
  VirtualHostScope vh;
  vh->change_dcd();
  txflash(vh.unit().link);  // nothing queued: the pending change stays unread
  sndstart(vh.unit().link, 0x55);
  txflash(vh.unit().link);
  EXPECT_TRUE(vh->wire.empty());
}

TEST(TxQueue, CarrierDetectChangeHoldsBytesUntilTheNextFlush) {
  VirtualHostScope vh;
  sndstart(vh.unit().link, 0x83);
  sndstart(vh.unit().link, 0x00);
  vh->change_dcd();
  txflash(vh.unit().link);
  EXPECT_TRUE(vh->wire.empty());
  sndstart(vh.unit().link, 0x10);
  txflash(vh.unit().link);
  EXPECT_EQ(vh->wire, (std::vector<std::uint8_t>{0x83, 0x00, 0x10}));
}

}  // namespace
}  // namespace tuflash
