# The bad-file and interrupted-run scenarios of run_scenario.sh (sourced by it): the user
# directory on a FAT floppy image (A:) that mtools builds and reads back, so that the DOS
# read-only attribute and a full disk are DOS's own, not the host folder's.
need mformat

img=$c/FLOPPY.IMG
# A blank 360 KiB floppy image with the user directory A:\FAX\.
make_floppy() {
  rm -f "$img"
  mformat -C -i "$img" -f 360 :: && mmd -i "$img" ::FAX || fail "mtools could not build the image"
}
put() { mcopy -o -i "$img" "$1" "::$2" || fail "mcopy $1 $2"; }
get() { mtype -i "$img" "::$1" 2> /dev/null; }
# The names in A:\FAX\, one a line, upper case, without . and ..
listing() { mdir -b -i "$img" ::FAX 2> /dev/null | sed 's|.*/||' | sort; }
free_bytes() { mdir -i "$img" :: | awk '/bytes free/ { gsub(/[^0-9]/, "", $0); print }'; }
floppy_batch() { batch "imgmount a C:\\FLOPPY.IMG -t floppy > MOUNT.TXT" "set NORVOUSR=A:\\FAX\\" "$@"; }

fault_scenario() {
  case $scenario in
    ro_drive)
      # The user directory on a drive that refuses every write (DOSBox mounts a folder as a
      # CD-ROM drive for that): each program says so, nothing changes, the next one runs.
      mkdir -p "$work/g/FAX"
      printf '%s\r\n' "ANN ^ Ann Smith ^ Smith Ltd ^ 0101 ^ " > "$work/g/FAX/KEYBOOK.PBK"
      printf 'SENDER-NAME=Ann\r\n' > "$work/g/FAX/NORVO.INI"
      cp -a "$work/g" "$work/g.before"
      local ro=("mount g \"$work/g\" -t cdrom > MOUNT.TXT" "set NORVOUSR=G:\\FAX\\" "TYPIST KEYS.BIN")
      pause_ticks 2; alt a; pause_ticks 1; text "DAN"; enter; text "Dan Day"; enter; text "Day Ltd"; enter; enter
      text "0404"; enter; pause_ticks 1; enter; pause_ticks 2; screen 1; enter; pause_ticks 1; esc; pause_ticks 1; esc
      batch "${ro[@]}" "NORVO PHONEBOOK > OUT1.TXT" "echo next > NEXT1.TXT"
      run_dosbox
      : > "$KEYSCRIPT"
      pause_ticks 2; text "Joe"; alt o; pause_ticks 2; screen 2; enter; pause_ticks 1; esc
      batch "${ro[@]}" "NORVO CUSTOMIZE > OUT2.TXT" "echo next > NEXT2.TXT"
      run_dosbox
      : > "$KEYSCRIPT"
      pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2; screen 3; enter; pause_ticks 1; esc
      batch "${ro[@]}" "NORVO SEND F:\\DOC.TXT > OUT3.TXT" "echo next > NEXT3.TXT"
      run_dosbox
      # DOSBox reports a refused create on such a drive as "file not found" (2), where DOS with
      # MSCDEX says "access denied" (5), so only the message's text is judged.
      has "$c/SCR001.TXT" "Failed to save phone book G:\\FAX\\KEYBOOK.PBK"
      has "$c/SCR002.TXT" "Could not save the settings to G:\\FAX\\"
      has "$c/SCR003.TXT" "Failed to open file G:\\FAX\\FD"
      diff -r "$work/g.before" "$work/g" || fail "the read-only drive's files changed"
      for i in 1 2 3; do has "$c/NEXT$i.TXT" next; done
      ;;
    full_disk)
      # A send whose copy of the document does not fit on the user directory's disk: a clear
      # message, the queue and the job files as they were, no part of a copy left behind.
      make_floppy
      pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 2; alt o; pause_ticks 2
      floppy_batch "TYPIST KEYS.BIN" "NORVO SEND F:\\DOC.TXT > OUT1.TXT" "echo next > NEXT1.TXT"
      run_dosbox
      [ "$(listing | grep -c '^FD.*\.CPY$')" = 1 ] || fail "the first send queued no job: $(listing)"
      get FAX/NORVOQ.DAT > "$work/queue.before"
      listing > "$work/listing.before"
      for name in $(listing); do get "FAX/$name" > "$work/before.$name"; done
      # Fill the disk to about 20 KB free, and make a document of 60 KB.
      head -c $(($(free_bytes) - 20480)) /dev/zero > "$work/filler"
      put "$work/filler" FILLER.DAT
      for ((i = 0; i < 1200; i++)); do printf 'Line %04d of a long document, fifty bytes long.\r\n' "$i"; done > "$f/BIG.TXT"
      : > "$KEYSCRIPT"
      pause_ticks 2; alt r; text "Eve East"; alt n; text "0505"; alt o; pause_ticks 4; screen 1; enter; pause_ticks 1; esc
      floppy_batch "TYPIST KEYS.BIN" "NORVO SEND F:\\BIG.TXT > OUT2.TXT" "echo next > NEXT2.TXT"
      run_dosbox
      has "$c/SCR001.TXT" "Cannot make copy of file A:\\FAX\\FD"
      [ "$(free_bytes)" = 20480 ] || fail "the disk's free space is not as before the send: $(free_bytes) bytes"
      lacks "$c/SCR001.TXT" "Fax Queued"
      listing > "$work/listing.after"
      diff "$work/listing.before" "$work/listing.after" || fail "the user directory's files changed: $(listing)"
      for name in $(cat "$work/listing.before"); do
        get "FAX/$name" | cmp -s - "$work/before.$name" || fail "$name changed"
      done
      for i in 1 2; do has "$c/NEXT$i.TXT" next; done
      ;;
  esac
}
