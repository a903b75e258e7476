/* unixODBC's installer library (libodbcinst.so.2), bound by name on first use: the profile
 * reads and writes of odbc.ini and odbcinst.ini under a chosen configuration mode. The mode
 * is process-wide in the library, so every use holds one lock and restores the mode. */
#pragma once

#include <stdint.h>

/* Configuration modes of the installer. */
constexpr uint16_t MSDRV_INST_BOTH = 0;
constexpr uint16_t MSDRV_INST_USER = 1;
constexpr uint16_t MSDRV_INST_SYSTEM = 2;
/* Keeps the mode the installer's caller chose (the setup, called by SQLConfigDataSource). */
constexpr uint16_t MSDRV_INST_CURRENT = 0xFFFF;

/* Takes the installer lock and sets the mode, keeping the old one in *saved; 0 (and no lock
 * held) when the library or one of its functions cannot be had. */
int32_t msdrv_inst_begin(uint16_t mode, uint16_t* saved);
/* Restores the saved mode and releases the lock. */
void msdrv_inst_end(uint16_t saved);
/* Between begin and end: the library's SQLGetPrivateProfileString (bytes stored, or -1).
 * Nothing of the kit writes through the library: its writer rewrites the file per key and
 * reports no failed write (the setup writes odbc.ini itself, as one commit). */
int32_t msdrv_inst_get_profile(const char* section, const char* entry, const char* dflt, char* buf, int32_t size,
                               const char* file);
/* Between begin and end, after the setup changed odbc.ini itself: the library keeps every
 * value it read until its own writer runs (a later read in this process, the Driver
 * Manager's included, would see the old file). Its writer is run once on /dev/null, with
 * fixed text: nothing of the caller's reaches it. */
void msdrv_inst_forget_reads(void);
/* Between begin and end, for the setup: the record index of SQLInstallerError (1 when it
 * returned SQL_SUCCESS), and the mode set (MSDRV_INST_*). */
int32_t msdrv_inst_error(uint16_t index, uint32_t* code, char* msg, int32_t size);
uint16_t msdrv_inst_mode(void);
/* Between begin and end: the odbc.ini file of a scope (MSDRV_INST_USER or _SYSTEM; the
 * current mode's for MSDRV_INST_CURRENT, the user's for both), "" when the library does not
 * say. */
void msdrv_inst_ini_path(uint16_t scope, char* buf, int32_t size);
/* Outside begin and end: SQLPostInstallerError, so that the installer's caller reads why a
 * setup call failed through SQLInstallerError (1 when posted). */
int32_t msdrv_inst_post_error(uint32_t code, const char* msg);
