/*
 * Makes a real connection attempt with the given settings and turns its outcome into text for the
 * dialog. TestConnection allocates an environment and a connection, connects, and frees both
 * whether or not the attempt succeeded. TestDialog runs it inside OnInit, so OnCommand has nothing
 * left to do but close the form.
 */
#include "driver/win_config/test_dialog.h"

#include <sqlext.h>

#include <exception>

#include "driver/driver.h"
#include "driver/odbc_handles/connect_request.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/win_config/dialog_fields.h"
#include "driver/zyl_logger.h"

namespace {

constexpr int kResultText = 1135;

// Copies the settings one by one into a plain connect request; a failure comes back as an
// exception from EstablishConnection.
void AttemptTestConnection(Connection& connection, const ConnectionSettings& settings) {
  ConnectRequest request;
  request.kind = ConnectRequest::kPlainConnect;
  for (const auto& [key, value] : settings.GetAll()) request.directSettings[key] = value;
  connection.EstablishConnection(request);
}

}  // namespace

bool TestConnection(const ConnectionSettings& settings, std::string& result) {
  Environment* environment = nullptr;
  Connection* connection = nullptr;
  bool connected = false;
  try {
    environment = Driver::GetInstance().allocateEnvironment();
    // ODBC requires the version to be set on an environment before a connection is allocated from
    // it.
    environment->SetEnvAttributes(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                                  0);
    connection = environment->allocateConnection();
    AttemptTestConnection(*connection, settings);
    result += "Successfully connected to: \r\n\r\nRegion: " + settings.GetValue("ZylRegion") +
              "\r\nCatalog: " + settings.GetValue("Catalog") +
              "\r\nWorkgroup: " + settings.GetValue("Workgroup") +
              "\r\nAuth Type: " + settings.GetValue("AuthenticationType");
    connected = true;
  } catch (const std::exception& error) {
    // An exception with an empty message would leave the user without a hint, so the text then
    // points to the driver logs.
    const std::string message = error.what();
    LOG_MSG("Exception:", message);
    result += "Connection failed: " + (message.empty() ? "please check the driver logs." : message);
  } catch (...) {
    LOG_MSG("Unknown exception");
    result += "Connection failed: please check the driver logs.";
  }
  // The connection first: it belongs to the environment.
  try {
    // Either pointer is still null when its allocation threw, and is then skipped.
    if (connection != nullptr) connection->DeallocateSelf();
    if (environment != nullptr) environment->DeallocateSelf();
  } catch (const std::exception& error) {
    LOG_ERROR("Freeing the test's handles failed:", error.what());
  }
  return connected;
}

void TestDialog::OnInit(Form& form) {
  CenterDialog(form);
  // The attempt ends before the dialog is first shown.
  std::string text;
  TestConnection(context_.settings, text);
  SetTextFieldInDialog(form, text, kResultText);
}

void TestDialog::OnCommand(Form& form, int id, int) {
  // The ids of the two buttons double as dialog results, so the id is passed on unchanged.
  if (id == kDialogOk || id == kDialogCancel) form.End(id);
}
