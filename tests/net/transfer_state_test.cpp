// SPDX-License-Identifier: MIT
// The transfer state's transitions: each begin paired with its end, the flags tied to the runs,
// and the check that tells a broken tie.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "TransferState.h"

namespace korvanel {
namespace {

// A run holding a fresh endpoint, as a worker's run does once started.
RunHandle RunWithEndpoint() {
    auto run = std::make_shared<WorkerRun>();
    run->endpoint = std::make_unique<SocketEndpoint>();
    return run;
}

// Begins a request on `client` and listening on `listen`, as the window does when both run.
void BeginBoth(TransferState& state, const RunHandle& client, const RunHandle& listen) {
    SetClientEndpoint(state, client->endpoint.get());
    BeginClientRequest(state, client);
    SetListener(state, listen->endpoint.get());
    BeginListening(state, listen);
}

TEST(TransferState, AnAddressBeginsItsRequestOnceItsWorkerStarts) {
    TransferState state;
    ASSERT_TRUE(TransferStateHolds(state));
    const RunHandle run = RunWithEndpoint();
    // The endpoint is known before the worker runs.
    SetClientEndpoint(state, run->endpoint.get());
    EXPECT_FALSE(state.IsRequestRunning());
    EXPECT_TRUE(TransferStateHolds(state));
    BeginClientRequest(state, run);
    EXPECT_TRUE(state.IsRequestRunning());
    EXPECT_EQ(state.m_hClientThread, run);
    EXPECT_EQ(state.m_pClientEndpoint, run->endpoint.get());
    EXPECT_TRUE(TransferStateHolds(state));
    EXPECT_FALSE(state.IsListening() || state.IsServing());

    EndClientRequest(state);
    EXPECT_FALSE(state.IsRequestRunning());
    EXPECT_EQ(state.m_hClientThread, nullptr);
    EXPECT_EQ(state.m_pClientEndpoint, nullptr);
    EXPECT_TRUE(run->link.IsStopped());
    EXPECT_EQ(run->endpoint, nullptr);
    EXPECT_TRUE(TransferStateHolds(state));
}

TEST(TransferState, ANameBeginsItsRequestAtTheLookupAndItsEndReleasesTheRun) {
    TransferState state;
    const RunHandle run = RunWithEndpoint();
    // A name being looked up: the request runs before its endpoint is known.
    BeginClientRequest(state, run);
    EXPECT_TRUE(state.IsRequestRunning());
    EXPECT_EQ(state.m_hClientThread, run);
    EXPECT_EQ(state.m_pClientEndpoint, nullptr);
    EXPECT_TRUE(TransferStateHolds(state));
    SetClientEndpoint(state, run->endpoint.get());
    BeginClientRequest(state, run);
    EXPECT_EQ(state.m_pClientEndpoint, run->endpoint.get());
    EXPECT_TRUE(TransferStateHolds(state));

    EndClientRequest(state);
    EXPECT_FALSE(state.IsRequestRunning());
    EXPECT_EQ(state.m_hClientThread, nullptr);
    EXPECT_EQ(state.m_pClientEndpoint, nullptr);
    EXPECT_TRUE(run->link.IsStopped());
    EXPECT_EQ(run->endpoint, nullptr);
    EXPECT_TRUE(TransferStateHolds(state));
    // Ending what has ended changes nothing.
    EndClientRequest(state);
    EXPECT_FALSE(state.IsRequestRunning());
    EXPECT_TRUE(TransferStateHolds(state));
}

TEST(TransferState, AListeningPeriodOutlivesItsReleasedListenerUntilItEnds) {
    TransferState state;
    const RunHandle run = RunWithEndpoint();
    SetListener(state, run->endpoint.get());
    EXPECT_FALSE(state.IsListening() || state.IsServing());
    EXPECT_TRUE(TransferStateHolds(state));
    BeginListening(state, run);
    EXPECT_TRUE(state.IsListening() && state.IsServing());
    EXPECT_EQ(state.m_hListenThread, run);
    EXPECT_EQ(state.m_pListener, run->endpoint.get());
    EXPECT_TRUE(TransferStateHolds(state));
    EXPECT_FALSE(state.IsRequestRunning());

    // The worker released the listener after a failed accept: the window forgets it only.
    run->link.RunUnlessStopped([&] { run->endpoint.reset(); });
    SetListener(state, nullptr);
    EXPECT_EQ(state.m_pListener, nullptr);
    EXPECT_TRUE(state.IsListening() && state.IsServing());
    EXPECT_FALSE(run->link.IsStopped());
    EXPECT_TRUE(TransferStateHolds(state));

    EndListening(state);
    EXPECT_FALSE(state.IsListening() || state.IsServing());
    EXPECT_EQ(state.m_hListenThread, nullptr);
    EXPECT_TRUE(run->link.IsStopped());
    EXPECT_TRUE(TransferStateHolds(state));
}

TEST(TransferState, CuttingOffTheWorkersEndsBothRuns) {
    TransferState state;
    const RunHandle client = RunWithEndpoint();
    const RunHandle listen = RunWithEndpoint();
    BeginBoth(state, client, listen);
    EXPECT_TRUE(TransferStateHolds(state));
    CutOffWorkers(state);
    EXPECT_TRUE(client->link.IsStopped() && listen->link.IsStopped());
    EXPECT_EQ(client->endpoint, nullptr);
    EXPECT_EQ(listen->endpoint, nullptr);
    EXPECT_FALSE(state.IsRequestRunning() || state.IsListening() || state.IsServing());
    EXPECT_TRUE(state.m_pClientEndpoint == nullptr && state.m_pListener == nullptr);
    EXPECT_TRUE(TransferStateHolds(state));
}

// Each way the fields can disagree with the runs, made by hand from a state with both running.
// Whether a request or a listening period runs is read from the runs, so it cannot disagree.
TEST(TransferState, TheCheckTellsEveryBrokenTieBetweenFieldsAndRuns) {
    const RunHandle other = RunWithEndpoint();
    const struct {
        const char* label;
        std::function<void(TransferState&)> breakIt;
    } cases[] = {
        {"an endpoint that is not the run's",
         [&](TransferState& s) { s.m_pClientEndpoint = other->endpoint.get(); }},
        {"a stopped request run still held",
         [](TransferState& s) { s.m_hClientThread->link.Stop(); }},
        {"a stopped listening run still held",
         [](TransferState& s) { s.m_hListenThread->link.Stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TransferState state;
        const RunHandle client = RunWithEndpoint();
        const RunHandle listen = RunWithEndpoint();
        BeginBoth(state, client, listen);
        ASSERT_TRUE(TransferStateHolds(state));
        c.breakIt(state);
        EXPECT_FALSE(TransferStateHolds(state));
    }
}

}  // namespace
}  // namespace korvanel
