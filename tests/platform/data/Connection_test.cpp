/*
 * Checks the order of work and events in a connection, using a subclass that writes each step to a
 * log. The base class decides when DoConnect and DoDisconnect run and puts the events around them.
 * It also holds back a connect requested during loading and keeps a list of client datasets.
 */
#include <gtest/gtest.h>

#include "MemDataSet.h"
#include "platform/data/Connection.h"

using namespace data;

namespace {

struct TestConnection : TCustomConnection {
  // Borrowed from the test, which declares the log before the connection so that it is destroyed
  // after it.
  std::vector<std::string>* log;
  bool failConnect = false;
  explicit TestConnection(std::vector<std::string>* l) : TCustomConnection(nullptr), log(l) {
    // The handlers capture this, so a copied connection would still log through the first one.
    BeforeConnect = [this](TCustomConnection&) { log->push_back("BeforeConnect"); };
    AfterConnect = [this](TCustomConnection&) { log->push_back("AfterConnect"); };
    BeforeDisconnect = [this](TCustomConnection&) { log->push_back("BeforeDisconnect"); };
    AfterDisconnect = [this](TCustomConnection&) { log->push_back("AfterDisconnect"); };
  }
  void DoConnect() override {
    log->push_back("DoConnect");
    // Logged before the throw, so the log shows that the attempt was made.
    if (failConnect) throw EDatabaseError("Unreachable");
  }
  void DoDisconnect() override { log->push_back("DoDisconnect"); }
};

}  // namespace

TEST(Connection, OpenAndCloseFireTheEventsAroundTheWork) {
  std::vector<std::string> log;
  TestConnection c(&log);
  c.Open();
  c.Open();
  EXPECT_TRUE(c.Connected());
  c.Close();
  EXPECT_FALSE(c.Connected());
  // The second Open finds the connection open and adds nothing to the log.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect", "AfterConnect", "BeforeDisconnect",
                                           "DoDisconnect", "AfterDisconnect"}));
  log.clear();
  c.failConnect = true;
  EXPECT_THROW(c.SetConnected(true), EDatabaseError);
  EXPECT_FALSE(c.Connected());
  // The exception reaches the caller, and AfterConnect is not fired.
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect"}));
}

TEST(Connection, AStreamedConnectedIsAppliedWhenLoaded) {
  std::vector<std::string> log;
  TestConnection c(&log);
  c.SetStreamState(csLoading, true);
  c.SetConnected(true);
  // While loading, the request is kept for later: no event fires until Loaded.
  EXPECT_FALSE(c.Connected());
  EXPECT_TRUE(log.empty());
  c.Loaded();
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(log.back(), "AfterConnect");
}

TEST(Connection, ClientsRegisterOnceAndLeaveWhenDestroyed) {
  std::vector<std::string> log;
  TestConnection c(&log);
  memds::TMemDataSet a;
  {
    memds::TMemDataSet b;
    c.RegisterClient(&a);
    c.RegisterClient(&b);
    c.RegisterClient(&a);
    ASSERT_EQ(c.DataSetCount(), 2);
    EXPECT_EQ(c.DataSets(1), &b);
  }
  // The destruction of b took it off the list without a call to UnRegisterClient.
  ASSERT_EQ(c.DataSetCount(), 1);
  EXPECT_EQ(c.DataSets(0), &a);
  EXPECT_THROW(c.DataSets(1), EDatabaseError);
  c.UnRegisterClient(&a);
  EXPECT_EQ(c.DataSetCount(), 0);
}
