// The receive ring and the transmit queue, on the virtual host.
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "testing/virtual_host.h"

namespace tuflash {
namespace {

std::vector<std::uint8_t> take_all() {
  std::vector<std::uint8_t> got;
  while (rxcheck() == 1) got.push_back(static_cast<std::uint8_t>(rxreceive()));
  return got;
}

TEST(RxRing, DropsWhileNinetyNineUnreadAndStoresAgainAfterOneIsTaken) {
  VirtualHostScope vh;
  for (int i = 0; i < 99; ++i) rxint(static_cast<std::uint8_t>(i));
  rxint(200);  // dropped: the ring keeps the 99 it holds
  EXPECT_EQ(rxcheck(), 1);
  EXPECT_EQ(rxreceive(), 0);
  rxint(201);
  rxint(202);  // full again: dropped
  std::vector<std::uint8_t> want;
  for (int i = 1; i < 99; ++i) want.push_back(static_cast<std::uint8_t>(i));
  want.push_back(201);
  EXPECT_EQ(take_all(), want);
}

TEST(RxRing, TwoHundredFiftyBytesOneAtATimeComeOutInOrderAcrossTheWrap) {
  VirtualHostScope vh;
  for (int i = 0; i < 250; ++i) {
    rxint(static_cast<std::uint8_t>(i));
    ASSERT_EQ(rxcheck(), 1);
    ASSERT_EQ(rxreceive(), i);
  }
  EXPECT_EQ(rxcheck(), 0);
  EXPECT_EQ(rx.ptr.load(), 50);
  EXPECT_EQ(rx.tail.load(), 50);
}

TEST(RxRing, EmptyRingAndReceivedZero) {
  VirtualHostScope vh;
  for (int i = 0; i < 37; ++i) rxint(1);
  take_all();
  EXPECT_EQ(rxreceive(), 0);  // empty: 0, positions unchanged
  EXPECT_EQ(rx.ptr.load(), 37);
  EXPECT_EQ(rx.tail.load(), 37);

  rxint(0x00);
  ASSERT_EQ(rxcheck(), 1);  // a received 0x00 is told apart by rxcheck
  EXPECT_EQ(rxreceive(), 0);
  EXPECT_EQ(rxcheck(), 0);
}

TEST(RxRing, FlushForgetsUnreadBytesButNotLaterOnes) {
  VirtualHostScope vh;
  vh->deliver({1, 2, 3, 4, 5});
  rxreceive();
  rxflush();
  EXPECT_EQ(rxcheck(), 0);
  vh->deliver({7, 0, 9});
  EXPECT_EQ(take_all(), (std::vector<std::uint8_t>{7, 0, 9}));
}

// The receive thread stores while the foreground takes; every byte arrives once, in order.
TEST(RxRing, ConcurrentProducerAndConsumerKeepOrder) {
  VirtualHostScope vh;
  constexpr int kBytes = 100000;
  std::thread producer([] {
    for (int i = 0; i < kBytes; ++i) {
      // Never offer a byte to a full ring, so none is dropped.
      for (;;) {
        const int t = rx.tail.load();
        const int p = rx.ptr.load();
        if ((t >= p ? t - p : t + 100 - p) < 99) break;
        std::this_thread::yield();
      }
      rxint(static_cast<std::uint8_t>(i));
    }
  });
  int next = 0;
  while (next < kBytes) {
    if (rxcheck() == 1) {
      const int b = rxreceive();
      ASSERT_EQ(b, next & 0xFF);
      ++next;
    }
  }
  producer.join();
}

TEST(TxQueue, FullAtFiveHundredNineteen) {
  VirtualHostScope vh;
  for (int i = 0; i < 519; ++i) ASSERT_EQ(sndstart(static_cast<std::uint8_t>(i)), 1);
  EXPECT_EQ(sndstart(0xEE), 0);
  EXPECT_EQ(tx.t_tail.load(), 519);
  EXPECT_EQ(tx.t_ptr.load(), 0);
  EXPECT_TRUE(vh->wire.empty());  // sndstart sends nothing
  txflash();
  ASSERT_EQ(vh->wire.size(), 519u);
  for (int i = 0; i < 519; ++i) ASSERT_EQ(vh->wire[i], static_cast<std::uint8_t>(i));
  EXPECT_EQ(sndstart(1), 1);  // wraps: the queue takes bytes again
}

TEST(TxQueue, EmptyQueueDoesNotLookAtTheLine) {
  VirtualHostScope vh;
  vh->change_dcd();
  txflash();  // nothing queued: the pending change stays unread
  sndstart(0x55);
  txflash();
  EXPECT_TRUE(vh->wire.empty());
}

TEST(TxQueue, CarrierDetectChangeHoldsBytesUntilTheNextFlush) {
  VirtualHostScope vh;
  sndstart(0x83);
  sndstart(0x00);
  vh->change_dcd();
  txflash();
  EXPECT_TRUE(vh->wire.empty());
  sndstart(0x10);
  txflash();
  EXPECT_EQ(vh->wire, (std::vector<std::uint8_t>{0x83, 0x00, 0x10}));
}

}  // namespace
}  // namespace tuflash
