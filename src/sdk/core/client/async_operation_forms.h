#pragma once
// The future form and the handler form of an operation: the request is copied, and the
// operation (the client's own virtual method) runs on the client's executor. A client that is
// ended, or an executor that refuses the task, gives the not-initialised outcome through the
// future, or once through the handler; nothing throws. An empty handler is refused at the call.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "sdk/core/client/async_caller_context.h"
#include "sdk/core/client/async_task_tracker.h"
#include "sdk/core/client/operation_steps.h"
#include "sdk/core/utils/in_flight_counter_guard.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/threading/executor.h"

namespace Zyl::Client {

// What a form reads of its client. The executor is read only while the call is counted and the
// client still initialised: a shut-down releases it only after the count has gone to 0.
template <typename ClientT>
struct AsyncFormContext {
  const ClientT* client;
  const char* operationName;
  std::atomic<int64_t>& callsInFlight;
  std::condition_variable& shutdownSignal;
  const std::atomic<bool>& isInitialized;
  const std::shared_ptr<Utils::Threading::Executor>& executor;
  const AsyncTaskTracker& tasks;
};

template <typename OutcomeT>
OutcomeT NotInitializedFormOutcome() {
  return FailedOperationOutcome<OutcomeT>(CoreErrors::NOT_INITIALIZED, "NOT_INITIALIZED",
                                          "Client is not initialized or already terminated");
}

// The executor of a client that still takes calls; null otherwise.
template <typename ClientT>
std::shared_ptr<Utils::Threading::Executor> FormExecutor(const AsyncFormContext<ClientT>& form) {
  Utils::InFlightCounterGuard guard(&form.callsInFlight, &form.shutdownSignal);
  if (!form.isInitialized.load()) return nullptr;
  return form.executor;
}

// `operation(client, request)` runs the synchronous method.
template <typename OutcomeT, typename ClientT, typename RequestT, typename OperationT>
std::future<OutcomeT> SubmitCallableForm(const AsyncFormContext<ClientT>& form, const RequestT& request,
                                         OperationT operation) {
  struct Work {
    explicit Work(const RequestT& source) : request(source) {}
    std::promise<OutcomeT> promise;
    RequestT request;
  };
  auto work = std::make_shared<Work>(request);
  std::future<OutcomeT> future = work->promise.get_future();
  std::shared_ptr<Utils::Threading::Executor> executor = FormExecutor(form);
  if (!executor) {
    ZYL_LOGSTREAM(Error, form.operationName, "Unable to call " << form.operationName
                                                 << ": client is not initialized (or already terminated)");
    work->promise.set_value(NotInitializedFormOutcome<OutcomeT>());
    return future;
  }
  std::shared_ptr<AsyncTaskTracker::Ticket> ticket = form.tasks.Begin(executor);
  const ClientT* client = form.client;
  const bool taken = executor->SubmitToThread([client, work, ticket, operation]() {
    {
      const AsyncTaskTracker::Ticket::Running running(*ticket);
      try {
        work->promise.set_value(operation(*client, work->request));
      } catch (...) {
        work->promise.set_exception(std::current_exception());
      }
    }
    ticket->Finish(true);
  });
  if (!taken) {
    ZYL_LOGSTREAM(Error, form.operationName, "The executor refused the task of " << form.operationName);
    ticket->Finish(false);
    work->promise.set_value(NotInitializedFormOutcome<OutcomeT>());
  }
  return future;
}

template <typename OutcomeT, typename ClientT, typename RequestT, typename HandlerT, typename OperationT>
void SubmitHandlerForm(const AsyncFormContext<ClientT>& form, const RequestT& request, const HandlerT& handler,
                       const std::shared_ptr<const AsyncCallerContext>& context, OperationT operation) {
  if (!handler) {
    ZYL_LOGSTREAM(Error, form.operationName,
                  "Unable to call " << form.operationName << "Async: the completion handler is empty");
    return;
  }
  struct Work {
    Work(const RequestT& source, const HandlerT& callback, const std::shared_ptr<const AsyncCallerContext>& caller)
        : request(source), handler(callback), context(caller) {}
    RequestT request;
    HandlerT handler;
    std::shared_ptr<const AsyncCallerContext> context;
  };
  auto work = std::make_shared<Work>(request, handler, context);
  const ClientT* client = form.client;
  std::shared_ptr<Utils::Threading::Executor> executor = FormExecutor(form);
  if (!executor) {
    ZYL_LOGSTREAM(Error, form.operationName, "Unable to call " << form.operationName
                                                 << ": client is not initialized (or already terminated)");
    work->handler(client, work->request, NotInitializedFormOutcome<OutcomeT>(), work->context);
    return;
  }
  std::shared_ptr<AsyncTaskTracker::Ticket> ticket = form.tasks.Begin(executor);
  const bool taken = executor->SubmitToThread([client, work, ticket, operation]() {
    {
      const AsyncTaskTracker::Ticket::Running running(*ticket);
      const OutcomeT outcome = operation(*client, work->request);
      work->handler(client, work->request, outcome, work->context);
    }
    ticket->Finish(true);
  });
  if (!taken) {
    ZYL_LOGSTREAM(Error, form.operationName, "The executor refused the task of " << form.operationName);
    ticket->Finish(false);
    work->handler(client, work->request, NotInitializedFormOutcome<OutcomeT>(), work->context);
  }
}

}  // namespace Zyl::Client
