#pragma once
// The C entry through which the setup library beside the driver hands its dialog host over. Both
// sides are built from one tree; the version stands for the layout of Form, Control and
// DialogProcedure and is raised whenever one of them changes, so a library of another build is
// refused rather than misread.

inline constexpr unsigned kDialogHostInterfaceVersion = 1;
inline constexpr const char* kSetupLibraryFileName = "libquarloodbcsetup.so";
inline constexpr const char* kDialogHostEntryName = "QuarloSetupDialogHost";

extern "C" {
// A line for the driver's log (fixed texts only: never a typed value).
typedef void (*QuarloSetupLogFunction)(const char* line);
// The host (a DialogHost*) for the version asked; null for any other version.
typedef void* (*QuarloSetupDialogHostFunction)(unsigned version, QuarloSetupLogFunction log);
}
