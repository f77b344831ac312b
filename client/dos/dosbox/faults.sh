# The bad-file and interrupted-run scenarios of run_scenario.sh (sourced by it): the user
# directory on a FAT floppy image (A:) that mtools builds and reads back, so that the DOS
# read-only attribute and a full disk are DOS's own, not the host folder's.
dosbox_need mformat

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
      # (The send's check of the queue's room, before any job, is the first to write: the lock.)
      has "$c/SCR003.TXT" "Failed to open file G:\\FAX\\locked.lck"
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
    ro_file)
      # Read-only files on a FAT floppy: norvo.ini and the phone book carry the read-only
      # attribute (mtools). DOSBox does not enforce it for writes, so TYPIST refuses what DOS
      # refuses for such a file (access denied). Each save says so; no byte changes, no
      # journal is left, and the next program runs.
      make_floppy
      printf 'SENDER-NAME=Ann\r\n' > "$work/ini"
      printf '%s\r\n' "ANN ^ Ann Smith ^ Smith Ltd ^ 0101 ^ " > "$work/book"
      put "$work/ini" FAX/NORVO.INI
      put "$work/book" FAX/KEYBOOK.PBK
      mattrib -i "$img" +r ::FAX/NORVO.INI ::FAX/KEYBOOK.PBK
      read_only; pause_ticks 2; text "Joe"; alt o; pause_ticks 2; dos_report 1; screen 1; enter; pause_ticks 1; esc
      floppy_batch "TYPIST KEYS.BIN NORVO.INI" "NORVO CUSTOMIZE > OUT1.TXT" "echo next > NEXT1.TXT"
      run_dosbox
      : > "$KEYSCRIPT"
      read_only; pause_ticks 2; alt a; pause_ticks 2; dos_report 2; screen 2; enter; pause_ticks 1; esc
      floppy_batch "TYPIST KEYS.BIN KEYBOOK.PBK" "NORVO PHONEBOOK > OUT2.TXT" "echo next > NEXT2.TXT"
      run_dosbox
      has "$c/SCR001.TXT" "Could not save the settings to A:\\FAX\\"
      has "$c/SCR001.TXT" "Error:  5"
      has "$c/SCR002.TXT" "Phone book A:\\FAX\\KEYBOOK.PBK is read-only - It cannot be changed"
      for i in 1 2; do
        out "$c/DOS0$i.TXT" | grep -q '^refused [1-9]' || fail "DOS0$i.TXT: nothing was refused"
        has "$c/NEXT$i.TXT" next
      done
      get FAX/NORVO.INI | cmp -s - "$work/ini" || fail "norvo.ini changed"
      get FAX/KEYBOOK.PBK | cmp -s - "$work/book" || fail "the phone book changed"
      [ "$(listing | tr '\n' ' ')" = "KEYBOOK.PBK NORVO.INI " ] || fail "files were left: $(listing)"
      ;;
    mouse)
      # A click on the main menu's Customize button (DOSBox's mouse driver, TYPIST's button
      # state) opens the Customize form.
      pause_ticks 2; click 14 14; pause_ticks 2; screen 1; esc; pause_ticks 1; esc
      batch "TYPIST KEYS.BIN" "NORVO > OUT.TXT" "echo next > NEXT.TXT"
      run_dosbox
      has "$c/SCR001.TXT" "Norvo Customization"
      has "$c/NEXT.TXT" next
      ;;
    ctrl_break)
      # Ctrl-Break while the wait box shows (the fax server holds the queue): the program goes
      # on, queues the fax once the server lets go, and ends normally; the machine is back in
      # real mode with all its memory, and the next program runs.
      printf 'W' > "$f/FAX/LOCKED.LCK"
      pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 10; screen 1
      ctrl_break; pause_ticks 4; screen 2; pause_ticks 1
      batch "TYPIST KEYS.BIN" "mem > C:\\MEM1.TXT" "NORVO SEND F:\\DOC.TXT > OUT1.TXT" "mem > C:\\MEM2.TXT" \
            "NORVO STATUS > OUT2.TXT" "echo next > NEXT.TXT"
      # The server lets go once the wait box has been seen after the break.
      [ -n "${NORVO_KEEP_LOCK:-}" ] || (for _ in $(seq 300); do [ -f "$c/SCR002.TXT" ] && break; sleep 0.1; done; printf "D" > "$f/FAX/LOCKED.LCK") &
      # The wait box closes after ten seconds; then the send ends and NORVO STATUS starts.
      pause_ticks 220; dos_report 1; esc
      run_dosbox
      wait
      has "$c/SCR001.TXT" "Please Wait"
      has "$c/SCR002.TXT" "Please Wait"
      has "$c/DOS01.TXT" "breaks 1 iret 1 retf 0"
      mem_back
      has "$c/NEXT.TXT" next
      queue=$(ufile norvoq.dat)
      [ -n "$queue" ] && [ "$(out "$queue" | grep -c '^QN')" = 1 ] || fail "the fax was not queued once"
      [ "$(find "$f/FAX" -iname 'FD*.TX' | wc -l)" = 1 ] && [ "$(find "$f/FAX" -iname 'FD*.CPY' | wc -l)" = 1 ] ||
        fail "not one job file and one copy"
      ;;
    critical)
      # The drive fails (drive not ready) at the open of the document to be sent: the file
      # services report it as a DOS error in the program's message, nothing is queued, and
      # the machine is back in real mode with all its memory.
      # (The send is refused before any job; the form stays open and Esc closes it.)
      critical_error 2; pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 4
      dos_report 1; screen 1; enter; pause_ticks 1; esc
      batch "TYPIST KEYS.BIN DOC.TXT" "mem > C:\\MEM1.TXT" "NORVO SEND F:\\DOC.TXT > OUT1.TXT" \
            "mem > C:\\MEM2.TXT" "echo next > NEXT.TXT"
      run_dosbox
      has "$c/DOS01.TXT" "critical 1 answer 3"
      has "$c/SCR001.TXT" "Could not access file F:\\DOC.TXT"
      [ -z "$(ufile 'FD*')" ] && [ -z "$(ufile norvoq.dat)" ] || fail "a job was written for the failed send"
      mem_back
      # The same at the open of the queue, whose message carries the error number: 71, drive
      # not ready.
      : > "$KEYSCRIPT"
      critical_error 2; pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 4
      dos_report 2; screen 2; enter; pause_ticks 2; esc
      batch "TYPIST KEYS.BIN NORVOQ.DAT" "NORVO SEND F:\\DOC.TXT > OUT2.TXT" "echo next > NEXT2.TXT"
      run_dosbox
      has "$c/DOS02.TXT" "critical 1 answer 3"
      has "$c/SCR002.TXT" "Failed to open queue file - Error  71"
      [ -z "$(ufile norvoq.dat)" ] || fail "a queue was written for the failed send"
      # A critical error where DOS allows no Fail (AH 30h): the handler can only answer
      # Ignore, DOS then reports success, and the file services still report the failure.
      : > "$KEYSCRIPT"
      critical_error $((0x3002)); pause_ticks 2; alt r; text "Dan Day"; alt n; text "0404"; alt o; pause_ticks 4
      dos_report 3; screen 4; enter; pause_ticks 1; esc
      batch "TYPIST KEYS.BIN DOC.TXT" "NORVO SEND F:\\DOC.TXT > OUT3.TXT" "echo next > NEXT3.TXT"
      run_dosbox
      has "$c/DOS03.TXT" "critical 1 answer 0"
      has "$c/SCR004.TXT" "Could not access file F:\\DOC.TXT"
      [ -z "$(ufile norvoq.dat)" ] || fail "a fax was queued from a document the drive failed to give"
      has "$c/NEXT3.TXT" next
      has "$c/NEXT2.TXT" next
      has "$c/NEXT.TXT" next
      ;;
  esac
}
