/* smb-hold: a station written without Norvo's code. It opens one file on a file server
 * through libsmbclient with the share mode a DOS program asks for, holds it, and closes it when
 * its standard input ends (or a line is read), as a DOS station with its redirector would.
 *
 *   SMB_HOLD_USER=name SMB_HOLD_PASSWORD=word smb-hold URL deny-all|deny-write|deny-none r|rw
 *
 * Prints "held" once the file is open, or "refused <errno>" and exits 1; "released" at the
 * end. */
#include <libsmbclient.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* libsmbclient keeps one talloc block after its context is freed: not this program's leak. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "detect_leaks=0"; }

static void Auth(SMBCCTX* c, const char* server, const char* share, char* wg, int wglen,
                 char* user, int userlen, char* pw, int pwlen) {
  (void)c;
  (void)server;
  (void)share;
  (void)wg;
  (void)wglen;
  const char* u = getenv("SMB_HOLD_USER");
  const char* p = getenv("SMB_HOLD_PASSWORD");
  snprintf(user, (size_t)userlen, "%s", u ? u : "");
  snprintf(pw, (size_t)pwlen, "%s", p ? p : "");
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: smb-hold URL deny-all|deny-write|deny-none r|rw\n");
    return 2;
  }
  smbc_share_mode mode = SMBC_SHAREMODE_DENY_NONE;
  if (strcmp(argv[2], "deny-all") == 0) mode = SMBC_SHAREMODE_DENY_ALL;
  if (strcmp(argv[2], "deny-write") == 0) mode = SMBC_SHAREMODE_DENY_WRITE;
  const int flags = strcmp(argv[3], "rw") == 0 ? O_RDWR : O_RDONLY;
  SMBCCTX* c = smbc_new_context();
  smbc_setDebug(c, 0);
  smbc_setFunctionAuthDataWithContext(c, Auth);
  if (smbc_init_context(c) == NULL) return 2;
  smbc_setOptionOpenShareMode(c, mode);
  SMBCFILE* f = smbc_getFunctionOpen(c)(c, argv[1], flags, 0);
  if (f == NULL) {
    printf("refused %d\n", errno);
    fflush(stdout);
    smbc_free_context(c, 1);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  char line[64];
  (void)fgets(line, sizeof line, stdin);
  smbc_getFunctionClose(c)(c, f);
  printf("released\n");
  fflush(stdout);
  smbc_free_context(c, 1);
  return 0;
}
