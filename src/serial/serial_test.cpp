// The receive ring, the transmit queue and the line set-up, on the virtual host.
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "host/virtual_host.h"
#include "settings/run_state.h"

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
        const int t = rx.tail.load(), p = rx.ptr.load();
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

struct SpeedCase {
  std::int32_t baudrate;
  std::uint16_t divisor;
  std::uint32_t line_bps;
};

TEST(LineSetup, DivisorAndSpeedFromBaudrate) {
  const SpeedCase cases[] = {
      {9600, 12, 9600},  {300, 384, 300},     {75, 1536, 75},    {25600, 4, 28800},
      {51200, 2, 57600}, {115200, 1, 115200}, {19200, 6, 19200},
  };
  for (const SpeedCase& c : cases) {
    VirtualHostScope vh;
    rs.BAUDRATE = c.baudrate;
    rs.BITLENGTH = 3;
    rs.STOPBIT = 1;
    EXPECT_EQ(pc_v_rsinit(), 0);
    EXPECT_EQ(divisor_latch, c.divisor) << c.baudrate;
    EXPECT_EQ(now_bps, static_cast<std::uint32_t>(c.baudrate));
    EXPECT_TRUE(vh->line_is_open);
    EXPECT_EQ(vh->opened.speed_bps, c.line_bps) << c.baudrate;
  }
  VirtualHostScope vh;
  rs.BAUDRATE = 300;
  pc_v_rsinit();
  EXPECT_EQ(divisor_latch & 0xFF, 0x80);  // DLL
  EXPECT_EQ(divisor_latch >> 8, 0x01);    // DLM
  rs.BAUDRATE = 75;
  pc_v_rsinit();
  EXPECT_EQ(divisor_latch & 0xFF, 0x00);
  EXPECT_EQ(divisor_latch >> 8, 0x06);
}

TEST(LineSetup, BaudrateZeroMeansTheLastSpeedProgrammed) {
  VirtualHostScope vh;
  divisor_latch = 0x1234;
  pc_v_baudrate(0);  // nothing programmed yet: the latch stays as it is
  EXPECT_EQ(divisor_latch, 0x1234);
  EXPECT_EQ(now_bps, 0u);
  pc_v_baudrate(9600);
  divisor_latch = 0x1234;
  pc_v_baudrate(0);
  EXPECT_EQ(divisor_latch, 12);
  EXPECT_EQ(now_bps, 9600u);
}

struct FramingCase {
  std::int16_t bitlength;
  float stopbit;
  std::int16_t parity;
  std::uint8_t m_word;
};

TEST(LineSetup, FramingByte) {
  const FramingCase cases[] = {
      {3, 1.0f, 0, 0x03},  // 8N1
      {3, 2.0f, 3, 0x1F},  // 8E2
      {3, 1.5f, 0, 0x03},  // 1.5 stop bits count as 1
      {2, 1.0f, 3, 0x1A},  // 7E1
      {3, 2.0f, 1, 0x0F},  // 8O2
      {0, 1.0f, 0, 0x00},  // 5N1
  };
  for (const FramingCase& c : cases) {
    VirtualHostScope vh;
    rs.BAUDRATE = 9600;
    rs.BITLENGTH = c.bitlength;
    rs.STOPBIT = c.stopbit;
    rs.PARITY = c.parity;
    pc_v_rsinit();
    EXPECT_EQ(m_word, c.m_word) << c.bitlength << " " << c.stopbit << " " << c.parity;
    EXPECT_EQ(vh->opened.m_word, c.m_word);
  }
}

TEST(LineSetup, OpeningEmptiesBothRingsAndClosingClosesTheLine) {
  VirtualHostScope vh;
  vh->deliver({1, 2, 3});
  vh->change_dcd();
  sndstart(9);
  txflash();  // held back by the change
  rs.BAUDRATE = 9600;
  pc_v_rsinit();
  EXPECT_EQ(rxcheck(), 0);
  EXPECT_EQ(tx.t_ptr.load(), tx.t_tail.load());
  EXPECT_EQ(rx.size.load(), 100);
  EXPECT_EQ(tx.txbsiz.load(), 520);
  pc_v_rsstop();
  EXPECT_FALSE(vh->line_is_open);
}

}  // namespace
}  // namespace tuflash
