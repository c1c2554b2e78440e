/*
 * Drives the task scheduler with tasks that write their name, and whether they were cancelled,
 * into a shared journal, then compares the journal with the expected order. Time is simply the
 * number passed to run_all, so no test sleeps or depends on a clock. A task can also schedule
 * another from inside its callback, which tests what happens to work added while the scheduler is
 * running or cleaning up. The fixture owns the scheduler, the journal and the tasks, and cleans up
 * the scheduler before it frees the tasks.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/task_scheduler.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Journal;

// The scheduler is handed the address of the embedded task, so a probe must stay in place and
// alive while its task is scheduled.
struct Probe {
  zyl_task task;
  std::string name;
  Journal* journal;
  zyl_task* schedule_on_run = nullptr;  // scheduled for now by this task when it runs
};

struct Journal {
  zyl_task_scheduler* scheduler;
  std::vector<std::string> events;
};

// The callback runs for cancelled tasks as well as for due ones, and in both cases it goes on to
// schedule the follow-up. The clean-up test depends on that.
void Record(zyl_task*, void* arg, zyl_task_status status) {
  auto* probe = static_cast<Probe*>(arg);
  probe->journal->events.push_back(probe->name +
                                   (status == ZYL_TASK_STATUS_CANCELED ? "-cancelled" : ""));
  if (probe->schedule_on_run != nullptr) {
    zyl_task_scheduler_schedule_now(probe->journal->scheduler, probe->schedule_on_run);
  }
}

class TaskSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zyl_task_scheduler_init(&scheduler, zyl_default_allocator()), 0);
    journal.scheduler = &scheduler;
  }
  // Clean-up calls Record for the tasks still waiting, such as "6" in the timed test, and Record
  // reads the probe. It therefore has to come before the destructor deletes the probes, which
  // gtest's order guarantees.
  void TearDown() override { zyl_task_scheduler_clean_up(&scheduler); }

  // Each probe is allocated separately, so the returned reference and the task's address stay
  // valid when the vector grows.
  Probe& Make(const std::string& name) {
    probes.push_back(new Probe{{}, name, &journal});
    zyl_task_init(&probes.back()->task, Record, probes.back(), "test");
    return *probes.back();
  }
  ~TaskSchedulerTest() override {
    for (Probe* probe : probes) delete probe;
  }

  zyl_task_scheduler scheduler;
  Journal journal;
  std::vector<Probe*> probes;
};

TEST_F(TaskSchedulerTest, ImmediateTasksRunInOrderAndNewOnesWaitForTheNextRun) {
  Probe& a = Make("A");
  Probe& b = Make("B");
  Probe& c = Make("C");
  Probe& later = Make("D");
  a.schedule_on_run = &later.task;
  for (Probe* probe : {&a, &b, &c}) zyl_task_scheduler_schedule_now(&scheduler, &probe->task);
  // Starts at a value that is neither answer, to show that the call writes it: 0 when a task is
  // ready now, UINT64_MAX when nothing is left.
  uint64_t next = 99;
  EXPECT_TRUE(zyl_task_scheduler_has_tasks(&scheduler, &next));
  EXPECT_EQ(next, 0u);
  // A schedules D while this run is under way. The run covers only the tasks that were waiting
  // when it began, so a task that keeps rescheduling itself cannot hold it up forever.
  zyl_task_scheduler_run_all(&scheduler, 0);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(later.task.scheduled);
  zyl_task_scheduler_run_all(&scheduler, 0);
  EXPECT_EQ(journal.events.back(), "D");
  EXPECT_FALSE(zyl_task_scheduler_has_tasks(&scheduler, &next));
  EXPECT_EQ(next, UINT64_MAX);
}

TEST_F(TaskSchedulerTest, TimedTasksRunInTimeOrderWhenDue) {
  Probe& t5 = Make("5");
  Probe& t3 = Make("3");
  Probe& t4 = Make("4");
  Probe& t6 = Make("6");
  Probe& now = Make("now");
  // Added as 5, 3, 4, 6 so that insertion order and time order differ. A run at 2 reaches none of
  // them, and a run at 5 includes the task due exactly at 5.
  zyl_task_scheduler_schedule_future(&scheduler, &t5.task, 5);
  zyl_task_scheduler_schedule_future(&scheduler, &t3.task, 3);
  zyl_task_scheduler_schedule_future(&scheduler, &t4.task, 4);
  zyl_task_scheduler_schedule_future(&scheduler, &t6.task, 6);
  zyl_task_scheduler_schedule_now(&scheduler, &now.task);
  uint64_t next = 0;
  zyl_task_scheduler_run_all(&scheduler, 2);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"now"}));
  EXPECT_TRUE(zyl_task_scheduler_has_tasks(&scheduler, &next));
  EXPECT_EQ(next, 3u);
  zyl_task_scheduler_run_all(&scheduler, 5);
  EXPECT_EQ(journal.events, (std::vector<std::string>{"now", "3", "4", "5"}));
  EXPECT_TRUE(zyl_task_scheduler_has_tasks(&scheduler, &next));
  EXPECT_EQ(next, 6u);
}

TEST_F(TaskSchedulerTest, CancellingCallsTheTaskOnceAndItNeverRuns) {
  Probe& due = Make("due");
  Probe& idle = Make("idle");
  Probe& asap = Make("asap");
  zyl_task_scheduler_schedule_future(&scheduler, &due.task, 1);
  zyl_task_scheduler_schedule_now(&scheduler, &asap.task);
  zyl_task_scheduler_cancel_task(&scheduler, &due.task);
  zyl_task_scheduler_cancel_task(&scheduler, &asap.task);
  zyl_task_scheduler_cancel_task(&scheduler, &idle.task);  // never scheduled: still told
  // Time 10 is past the due time of 1, so a task left in a queue by its cancellation would show up
  // here as a further entry.
  zyl_task_scheduler_run_all(&scheduler, 10);
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"due-cancelled", "asap-cancelled", "idle-cancelled"}));
  EXPECT_FALSE(zyl_task_scheduler_has_tasks(&scheduler, nullptr));
}

TEST_F(TaskSchedulerTest, CleanUpCancelsEveryTaskOnceIncludingThoseScheduledMeanwhile) {
  Probe& timed = Make("timed");
  Probe& asap = Make("asap");
  Probe& follow_up = Make("follow-up");
  asap.schedule_on_run = &follow_up.task;
  zyl_task_scheduler_schedule_future(&scheduler, &timed.task, 1000);
  zyl_task_scheduler_schedule_now(&scheduler, &asap.task);
  // Immediate tasks are cancelled before timed ones, although asap was scheduled last. Its
  // callback adds follow-up during the clean-up, so the scheduler must keep going until nothing is
  // left rather than make one pass.
  zyl_task_scheduler_clean_up(&scheduler);
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"asap-cancelled", "timed-cancelled", "follow-up-cancelled"}));
  // TearDown calls it once more after the test, so repeated clean-up has to stay harmless.
  zyl_task_scheduler_clean_up(&scheduler);  // a second clean-up finds nothing to do
  EXPECT_EQ(journal.events.size(), 3u);
}

TEST(TaskStatusTest, StatusTexts) {
  EXPECT_STREQ(zyl_task_status_to_c_str(ZYL_TASK_STATUS_RUN_READY), "<Running>");
  EXPECT_STREQ(zyl_task_status_to_c_str(ZYL_TASK_STATUS_CANCELED), "<Canceled>");
  EXPECT_STREQ(zyl_task_status_to_c_str(static_cast<zyl_task_status>(7)), "<Unknown>");
}

}  // namespace
