#pragma once
// A suite of tests against one HBase test server (started for the suite):
// each test gets a connection of its own and works on tables of its own name.
#include "tests/peers/hbase/hbase_peer_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvara::test {

class HBaseSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = std::make_unique<HBasePeer>(); }
    static void TearDownTestSuite() { peer_.reset(); }
    void SetUp() override
    {
        conn_ = peer_->connect();
        table_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    hbase::HbaseClient &api() { return conn_->api(); }

    static inline std::unique_ptr<HBasePeer> peer_;
    std::unique_ptr<hbase::HBaseConnection> conn_;
    std::string table_;
};

} // namespace kelvara::test
