/*
 * Declares four dialog procedures with one shape: each is built on a DsnConfigContext, fills a
 * form in OnInit and answers its notifications in OnCommand. They hold the context by reference,
 * so it must outlive them.
 */
#pragma once
// The option dialogs the set-up dialog opens: logging (104), advanced (105), proxy (106) and
// endpoint overrides (107). Each changes only its context's settings, and only on OK.

#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/form_model.h"

// The level is saved as the combo box's text, so it need not be a listed item.
class LoggingDialog : public DialogProcedure {
 public:
  explicit LoggingDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};

class AdvancedDialog : public DialogProcedure {
 public:
  explicit AdvancedDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};

// The only one of the four that can disable OK, depending on its check box and two edits.
class ProxyDialog : public DialogProcedure {
 public:
  explicit ProxyDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};

class EndpointDialog : public DialogProcedure {
 public:
  explicit EndpointDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};
