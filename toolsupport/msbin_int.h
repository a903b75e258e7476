/* Inside the tool-support layer: the bounded command vector that the compile driver and
 * the archiver fill, and '|'-separated lists of options and libraries. */
#pragma once
#include "kvn/msbin.h"

/* A command being composed: at most MSBIN_CMD_MAX_ARGS arguments and a NULL in a vector of
 * MSBIN_ARGV_MAX entries; their texts share a pool of MSBIN_CMD_POOL bytes. Adding past a
 * limit marks the command as failed (10678 or 10679) and is otherwise ignored. */
#define MSBIN_CMD_MAX_ARGS 2046
#define MSBIN_CMD_POOL 10240
/* Room of one list text. */
#define MSBIN_LIST_ROOM 10240

typedef struct msbin_cmd {
  char* argv[MSBIN_ARGV_MAX];
  int32_t argc;
  char pool[MSBIN_CMD_POOL];
  int32_t used;
  int32_t error; /* 0, 10678 or 10679 */
} msbin_cmd;

void msbin_cmd_init(msbin_cmd* c);
void msbin_cmd_add(msbin_cmd* c, const char* text);
/* Adds the non-empty items of a '|'-separated list. */
void msbin_cmd_add_list(msbin_cmd* c, const char* list);
/* Adds the items of a list as libraries: '^' marks a library of rdbms_lib, '<' and '#'
 * one of common_lib; each becomes "<dir>/<name><msbin_ext_lib>". */
void msbin_cmd_add_libs(msbin_cmd* c, const char* list, const char* rdbms_lib, const char* common_lib);
/* 1 when every argument fitted; else 0 with the limit's message alone on the stack. */
int32_t msbin_cmd_check(const msbin_cmd* c);

/* A list text: items joined with '|', bounded by MSBIN_LIST_ROOM; a failed append marks
 * the list (error 10679). */
typedef struct msbin_list {
  char text[MSBIN_LIST_ROOM];
  int32_t len;
  int32_t error;
} msbin_list;

void msbin_list_init(msbin_list* l);
/* Appends one item (or a '|'-list, given as is) after a '|' when the list is not empty. */
void msbin_list_add(msbin_list* l, const char* item);
/* Appends a value of the options file with every white-space character turned into '|'. */
void msbin_list_add_blanks(msbin_list* l, const char* value);

/* Copies text with every white-space character turned into '|' (out has size bytes). */
void msbin_blanks_to_bars(char* out, int32_t size, const char* text);
/* An options-file value (NULL when absent). */
const char* msbin_opt(const char* name);
/* 1 for a value that is set, not empty and not "no". */
int32_t msbin_value_on(const char* value);
/* Prepends dir to PATH (':'-joined) in the process environment. */
void msbin_path_prepend(const char* dir);
/* Prints the command as msbin_echoline does with the given layout. */
int32_t msbin_run_or_echo(const char* program, char* const* argv, int32_t echo, int32_t list, int32_t* status,
                          int32_t msgid);
