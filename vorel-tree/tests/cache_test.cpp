// The position cache and the worker thread that builds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vorel-tree/tests/test_tree.h"

namespace {

using namespace vorel;
using voreltest::LinearRows;
using voreltest::RunUntil;
using voreltest::TTestTree;

const std::thread::id kGuiThread = std::this_thread::get_id();

bool UsesCache(TBaseVorelTree& Tree) {
  return Tree.TreeStates().Contains(tsUseCache);
}

// Every y of the list (or, without EveryY, the first, middle and last pixel
// row of each node), and one past it, answers what the linear walk answers.
void ExpectGetNodeAtMatchesLinearWalk(TBaseVorelTree& Tree, bool EveryY = true) {
  const auto rows = LinearRows(Tree);
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); ++i) {
    const int32_t top = rows[i].second;
    const int32_t bottom = i + 1 < rows.size() ? rows[i + 1].second : Tree.RangeY();
    const int32_t step = EveryY ? 1 : std::max(1, (bottom - top - 1) / 2);
    for (int32_t y = top; y < bottom; y += step) {
      int32_t nodeTop = -1;
      PVorelNode node = Tree.GetNodeAt(y, true, nodeTop);
      ASSERT_EQ(node, rows[i].first) << "y " << y;
      ASSERT_EQ(nodeTop, top) << "y " << y;
    }
  }
  int32_t top;
  EXPECT_EQ(Tree.GetNodeAt(Tree.RangeY(), true, top), nullptr);
}

TEST(PositionCache, TwoThousandVisibleNodesNeedNoCache) {
  TTestTree tree;
  tree.Handle();
  int walks = 0;
  tree.OnStateChange = [&](TBaseVorelTree*, TVorelTreeStates Enter, TVorelTreeStates) {
    if (Enter.Contains(tsValidating)) ++walks;
  };
  tree.SetRootNodeCount(CacheThreshold);
  EXPECT_EQ(WorkerQueueLength(), 0u);
  widgets::Application->ProcessMessages();
  EXPECT_EQ(walks, 0);
  EXPECT_FALSE(UsesCache(tree));
  EXPECT_TRUE(tree.PositionCache().empty());
}

TEST(PositionCache, OneNodeMoreBuildsTwoEntries) {
  TTestTree tree;
  tree.Handle();
  tree.SetRootNodeCount(CacheThreshold + 1);
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  const TCache& cache = tree.PositionCache();
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[0].Node, tree.GetFirstNoInit());
  EXPECT_EQ(cache[0].AbsoluteTop, 0u);
  EXPECT_EQ(cache[1].Node->Index, CacheThreshold);
  EXPECT_EQ(cache[1].AbsoluteTop, CacheThreshold * tree.DefaultNodeHeight());
  EXPECT_FALSE(tree.TreeStates().Contains(tsValidating));
  EXPECT_FALSE(tree.TreeStates().Contains(tsValidationNeeded));
}

TEST(PositionCache, FourThousandNodesHoldEntriesForNodesZeroAndTwoThousand) {
  TTestTree tree;
  tree.Handle();
  tree.SetRootNodeCount(2 * CacheThreshold);
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  ASSERT_EQ(tree.PositionCache().size(), 2u);
  EXPECT_EQ(tree.PositionCache()[1].Node->Index, CacheThreshold);
}

TEST(PositionCache, TwentyThousandNodesAgreeWithTheLinearWalkAtEveryY) {
  TTestTree tree;
  tree.Handle();
  tree.SetDefaultNodeHeight(2);
  tree.SetRootNodeCount(20000);
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  EXPECT_EQ(tree.PositionCache().size(), 10u);  // ceil(20000 / 2000)
  for (size_t k = 0; k < tree.PositionCache().size(); ++k)
    EXPECT_EQ(tree.PositionCache()[k].AbsoluteTop, k * CacheThreshold * 2);
  ExpectGetNodeAtMatchesLinearWalk(tree);
  EXPECT_TRUE(UsesCache(tree));
}

TEST(PositionCache, StateChangeEventFiresOnlyForRealChanges) {
  int calls = 0;  // outlives the tree, whose destruction changes its state too
  TTestTree tree;
  tree.OnStateChange = [&](TBaseVorelTree*, TVorelTreeStates, TVorelTreeStates) { ++calls; };
  tree.InvalidateCache();  // enters tsValidationNeeded
  EXPECT_EQ(calls, 1);
  tree.InvalidateCache();  // already set, tsUseCache already clear
  EXPECT_EQ(calls, 1);
}

TEST(WorkerThread, LivesFromTheFirstTreeToTheLast) {
  {
    TTestTree first;
    EXPECT_TRUE(WorkerThreadExists());
    {
      TTestTree second;
      EXPECT_TRUE(WorkerThreadExists());
    }
    EXPECT_TRUE(WorkerThreadExists());
  }
  EXPECT_FALSE(WorkerThreadExists());
  TTestTree again;
  EXPECT_TRUE(WorkerThreadExists());
  again.Handle();
  again.SetRootNodeCount(CacheThreshold + 1);
  EXPECT_TRUE(RunUntil([&] { return UsesCache(again); }));
}

// A tree whose first walk waits, on the worker, until the GUI thread asks it
// to stop, so the test can change the tree while the worker is inside it.
class TStallingTree : public TTestTree {
 public:
  TStallingTree() {
    OnStateChange = [this](TBaseVorelTree*, TVorelTreeStates Enter, TVorelTreeStates) {
      std::lock_guard lock(mutex_);
      if (walkStarted_ && Enter.Contains(tsStopValidation)) {
        stopSeen_ = true;
        cv_.notify_all();
      }
    };
  }
  // The worker may be inside this class's RunCacheValidation: it has to be
  // out before this part of the object goes.
  ~TStallingTree() override {
    StopCacheValidation();
    OnStateChange = nullptr;
  }
  bool WalkStarted() {
    std::lock_guard lock(mutex_);
    return walkStarted_;
  }
  bool WalkLeft() {
    std::lock_guard lock(mutex_);
    return walkLeft_;
  }
  // Lets a stalled walk go on without a stop request.
  void Release() {
    std::lock_guard lock(mutex_);
    stopSeen_ = true;
    cv_.notify_all();
  }

 protected:
  bool RunCacheValidation() override {
    bool stall = false;
    {
      std::unique_lock lock(mutex_);
      if (!walkStarted_) {
        walkStarted_ = true;
        stall = true;
      }
    }
    if (stall) {
      widgets::Application->QueueAsyncCall([](widgets::PtrInt) {}, 0);  // wakes the GUI loop
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopSeen_; });
    }
    const bool result = TTestTree::RunCacheValidation();
    if (stall) {
      std::lock_guard lock(mutex_);
      walkLeft_ = true;
    }
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool walkStarted_ = false;
  bool stopSeen_ = false;
  bool walkLeft_ = false;
};

TEST(WorkerThread, ChangingTheChildCountDuringAWalkWaitsUntilTheWorkerLeft) {
  TStallingTree tree;
  tree.Handle();
  tree.SetRootNodeCount(5000);
  ASSERT_TRUE(RunUntil([&] { return tree.WalkStarted(); }));
  tree.SetChildCount(nullptr, 5001);
  EXPECT_TRUE(tree.WalkLeft());
  const TVorelTreeStates states = tree.TreeStates();
  EXPECT_FALSE(states.Contains(tsValidating));
  EXPECT_FALSE(states.Contains(tsUseCache));
  EXPECT_TRUE(states.Contains(tsValidationNeeded));
  EXPECT_EQ(tree.RootNodeCount(), 5001u);
  // The tree was queued again and gets its cache.
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  EXPECT_EQ(tree.PositionCache().size(), 3u);
}

TEST(WorkerThread, TwoValidationsInARowQueueTheTreeOnce) {
  TStallingTree busy;  // keeps the worker inside its walk meanwhile
  busy.Handle();
  busy.SetRootNodeCount(CacheThreshold + 1);
  ASSERT_TRUE(RunUntil([&] { return busy.WalkStarted(); }));

  TTestTree tree;
  tree.Handle();
  tree.SetRootNodeCount(CacheThreshold + 1);
  tree.InvalidateCache();
  tree.ValidateCache();
  EXPECT_EQ(WorkerQueueLength(), 1u);

  busy.Release();
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree) && UsesCache(busy); }));
}

TEST(WorkerThread, DestroyingATreeDuringItsWalkStopsTheWalk) {
  auto tree = std::make_unique<TStallingTree>();
  tree->Handle();
  tree->SetRootNodeCount(3000);
  ASSERT_TRUE(RunUntil([&] { return tree->WalkStarted(); }));
  tree.reset();
  EXPECT_FALSE(WorkerThreadExists());
}

TEST(WorkerThread, AnOwnerChangingTheTreeWhileTheWorkerReportsDoesNotHang) {
  TTestTree tree;
  tree.Handle();
  int changes = 0;
  tree.OnStateChange = [&](TBaseVorelTree* Sender, TVorelTreeStates Enter, TVorelTreeStates) {
    // Runs while the worker waits for this very state change.
    if ((Enter.Contains(tsValidating) || Enter.Contains(tsUseCache)) && changes < 2) {
      ++changes;
      Sender->SetChildCount(nullptr, Sender->RootNodeCount() + 1);
    }
  };
  tree.SetRootNodeCount(CacheThreshold + 10);
  ASSERT_TRUE(RunUntil([&] { return changes == 2 && UsesCache(tree); }));
  EXPECT_EQ(tree.RootNodeCount(), CacheThreshold + 12);
  ExpectGetNodeAtMatchesLinearWalk(tree, false);
}

// The owner expands nodes while they are initialised and gives rows their
// own heights; every event must arrive on the GUI thread, and nothing may
// hang while the worker walks the same nodes.
class VariableHeights : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sorting on insertion (on by default) would initialise every node.
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() -
                                      TVRAutoOptions{toAutoSort});
    tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() |
                                      TVRMiscOptions{toVariableNodeHeight});
    tree.OnInitNode = [&](TBaseVorelTree*, PVorelNode Parent, PVorelNode, TVorelNodeInitStates& s) {
      Record();
      if (Parent == nullptr) s = s | TVorelNodeInitStates{ivsHasChildren, ivsExpanded};
    };
    tree.OnInitChildren = [&](TBaseVorelTree*, PVorelNode, uint32_t& Count) {
      Record();
      Count = 2;
    };
    tree.OnMeasureItem = [&](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode Node,
                             int32_t& h) {
      Record();
      // Rows get taller once the owner has initialised them.
      h = 10 + static_cast<int32_t>(Node->Index % 3) +
          (Node->States.Contains(vsInitialized) ? 5 : 0);
    };
    tree.Handle();
  }
  void Record() {
    ++events;
    if (std::this_thread::get_id() != kGuiThread) ++offGuiThread;
  }

  TTestTree tree;
  int events = 0;
  std::atomic<int> offGuiThread{0};
};

TEST_F(VariableHeights, TheWorkerWalksStoredHeightsAndNeverAsksTheOwner) {
  tree.SetRootNodeCount(4500);
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  // The walk initialised nothing: only the rows in view are, by the GUI
  // thread measuring them for the horizontal range.
  for (PVorelNode i = tree.GetFirstInitialized(); i != nullptr; i = tree.GetNextInitialized(i))
    EXPECT_LT(i->Index, 20u);
  uint32_t expected = 0;
  PVorelNode n = tree.GetFirstNoInit();
  for (uint32_t i = 0; i < CacheThreshold; ++i, n = tree.GetNextNoInit(n))
    expected += n->NodeHeight;
  ASSERT_GE(tree.PositionCache().size(), 2u);
  EXPECT_EQ(tree.PositionCache()[1].AbsoluteTop, expected);
  EXPECT_EQ(offGuiThread.load(), 0);
}

TEST_F(VariableHeights,
       InitialisingOnTheGuiThreadDuringAWalkNeitherHangsNorRunsOwnerCodeOnTheWorker) {
  tree.SetRootNodeCount(4500);
  // Painting the first rows initialises them (and expands them) while the
  // worker may be walking the same nodes.
  int32_t top;
  for (int32_t y = 0; y < 400; y += 7) tree.GetNodeAt(y, true, top);
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  EXPECT_GT(events, 0);

  // A node initialised later with another height makes the cache stale.
  PVorelNode last = tree.GetLastNoInit(nullptr);
  ASSERT_FALSE(last->States.Contains(vsInitialized));
  const uint32_t stored = last->NodeHeight;
  EXPECT_NE(tree.NodeHeightOf(last), stored);
  EXPECT_FALSE(UsesCache(tree));
  EXPECT_TRUE(tree.TreeStates().Contains(tsValidationNeeded) ||
              tree.TreeStates().Contains(tsValidating) || WorkerQueueLength() > 0);

  tree.BeginUpdate();
  tree.ValidateNode(nullptr, true);
  LinearRows(tree);  // measures every row: every height final
  tree.EndUpdate();
  ASSERT_TRUE(RunUntil([&] { return UsesCache(tree); }));
  ExpectGetNodeAtMatchesLinearWalk(tree, false);
  EXPECT_TRUE(UsesCache(tree));
  EXPECT_EQ(offGuiThread.load(), 0);
}

}  // namespace
