# Helpers that write a TYPIST.EXE script (4-byte records, see typist.cpp). Source this file,
# set KEYSCRIPT to the output file, then call the functions in order.
_rec() { printf "\\x$(printf %02x "$1")\\x00\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8)))" >> "$KEYSCRIPT"; }
key() { _rec 1 "$1"; }                 # a BIOS key word
screen() { _rec 2 "$1"; }              # SCRn.TXT
pause_ticks() { _rec 3 "$1"; }         # BIOS ticks (about 55 ms each)
text() {                               # typed characters
  local s=$1 i c
  for ((i = 0; i < ${#s}; i++)); do
    c=$(printf '%d' "'${s:i:1}")
    _rec 1 "$c"
  done
}
enter() { key 0x1C0D; }
tab() { key 0x0F09; }
backtab() { key 0x0F00; }
esc() { key 0x011B; }
up() { key 0x48E0; }
down() { key 0x50E0; }
left() { key 0x4BE0; }
right() { key 0x4DE0; }
home() { key 0x47E0; }
end_key() { key 0x4FE0; }
del() { key 0x53E0; }
bksp() { key 0x0E08; }
f4() { key 0x3E00; }
space() { key 0x3920; }
alt() {                                # Alt+letter
  local rows=QWERTYUIOP____ASDFGHJKL_____ZXCVBNM l=${1^^} i
  for ((i = 0; i < ${#rows}; i++)); do
    [ "${rows:i:1}" = "$l" ] && { key $(( (0x10 + i) << 8 )); return; }
  done
}
memory_report() { _rec 4 "$1"; }       # MEMn.TXT: memory held by the program, free XMS
stopwatch() { _rec 5 0; }              # start counting ticks and keys
lap() { _rec 6 "$1"; }                 # TIMEn.TXT: ticks and keys since the stopwatch
ticks_now() { _rec 7 "$1"; }           # TIMEn.TXT: the tick count now
bios_keys_first() { _rec 8 0; }        # the BIOS's own buffered keys come first
ctrl_break() { _rec 9 0; }             # Ctrl-Break: key 0000h, INT 23h at the next DOS call
critical_error() { _rec 10 "$1"; }     # the next open of TYPIST's file: INT 24h, this code
dos_report() { _rec 11 "$1"; }         # DOSn.TXT: breaks, critical errors, refusals
read_only() { _rec 12 0; }             # TYPIST's file is read-only from now on, as DOS keeps it
type_keys() { _rec 14 "$1"; }          # the next $1 keys typed through the keyboard (see typist.cpp)
click() { _rec 13 $(( ($1 << 8) | $2 )); }  # a left click on row $1, column $2 (from 0)
