#!/bin/sh
# The console tour in a real terminal: tmux at 100x24 with its own server
# socket and a private TMUX_TMPDIR.
#   - the markdown H1 underline is 98 '=' (the width less 2);
#   - the pager stops after 22 lines (the rows less 2) with its prompt;
#   - a typed password shows nothing;
#   - CTRL-C at "Your name" aborts with "[CTRL-C] Aborting installation..."
#     and a non-zero exit status.
# Run as root, the installer sees copy-on-write layers over /etc, /usr/local
# and /var/log (it probes them for administrator rights); as any other user
# the test is skipped (status 77), since the installer would relaunch itself.
#
# Usage: console_tour_tmux.sh <installer> <samples/console-tour>
set -u

installer=$1
tour=$2

if [ "$(id -u)" != 0 ] || ! command -v tmux >/dev/null 2>&1 || ! unshare -m true 2>/dev/null; then
    echo "SKIP: needs root, tmux and unshare"
    exit 77
fi

work=$(mktemp -d /tmp/zyndo-tmux.XXXXXX)
chmod 700 "$work"
export TMUX_TMPDIR="$work"
socket=zyndo-tour-$$
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The installer in a private mount namespace with the overlays; its exit
# status goes to the file named first, then the pane stays for capture.
cat >"$work/run.sh" <<'EOF'
#!/bin/sh
status=$1
shift
# CTRL-C reaches the whole foreground group: this shell stays to record the
# installer's status (a trap with a command is not inherited as "ignored").
trap 'true' INT
layers=$(dirname "$status")/layers
for folder in /etc /usr/local /var/log; do
    [ -d "$folder" ] || continue
    name=$(echo "$folder" | tr / _)
    mkdir -p "$layers/$name/upper" "$layers/$name/work"
    mount -t overlay overlay -o "lowerdir=$folder,upperdir=$layers/$name/upper,workdir=$layers/$name/work" "$folder" ||
        echo "warning: no overlay over $folder"
done
env -u DISPLAY -u WAYLAND_DISPLAY -u ZYNDO_INSTALLER_DEBUG -u ZYNDO_INSTALLER_DIR \
    ZYNDO_INSTALLER_LOG_DIRECTORY="$(dirname "$status")" "$@"
echo $? >"$status"
exec sleep 60
EOF

# start NAME: a session running the tour.
start() {
    mkdir -p "$work/$1"
    tmux_ new-session -d -s "$1" -x 100 -y 24 \
        "unshare -m --propagation private /bin/sh '$work/run.sh' '$work/$1/status' '$installer' '-fileTree=$tour'"
}

# screen NAME: the visible pane; history NAME: everything printed so far.
screen() { tmux_ capture-pane -p -t "$1"; }
history() { tmux_ capture-pane -p -S - -t "$1"; }

# wait_for NAME TEXT: until the pane's history holds TEXT (at most 10 s).
wait_for() {
    tries=0
    while ! history "$1" | grep -qF -- "$2"; do
        tries=$((tries + 1))
        if [ $tries -ge 500 ]; then
            fail "\"$2\" never appeared in session $1"
            history "$1"
            return 1
        fi
        sleep 0.02
    done
}

# wait_status NAME: until the installer of NAME has ended; prints its status.
wait_status() {
    tries=0
    while [ ! -s "$work/$1/status" ] && [ $tries -lt 500 ]; do
        tries=$((tries + 1))
        sleep 0.02
    done
    cat "$work/$1/status" 2>/dev/null
}

prompt="Press ENTER for the next page..."

# Both sessions start at once; the cancel one waits at its first question.
start walk
start cancel

# --- the walk: name, options, the notes in the pager, the password --------
if wait_for walk "Your name:"; then
    tmux_ send-keys -t walk Bob Enter
    tmux_ send-keys -t walk Enter
    tmux_ send-keys -t walk 3 Enter
    wait_for walk "Press Enter to continue..." && tmux_ send-keys -t walk Enter
fi
if [ $failures -eq 0 ] && wait_for walk "$prompt"; then
    # The first page of the notes fills the screen exactly: 22 lines, the
    # blank line before the prompt and the prompt.
    page=$(screen walk)
    first=$(printf '%s\n' "$page" | sed -n 1p)
    last=$(printf '%s\n' "$page" | sed -n 24p)
    [ "$first" = "Release notes" ] || fail "the first page does not start 22 lines above the prompt: '$first'"
    [ "$last" = "$prompt" ] || fail "the pager prompt is not the 24th row: '$last'"
    underline=$(printf '%s\n' "$page" | grep -E '^=+$' | head -n 1)
    [ ${#underline} -eq 98 ] || fail "the H1 underline has ${#underline} '=', not 98"

    # Through the rest of the notes: one ENTER per pager prompt.
    count=1
    while ! history walk | grep -qF "Password:"; do
        tmux_ send-keys -t walk Enter
        tries=0
        while [ "$(history walk | grep -cF "$prompt")" -le $count ] && ! history walk | grep -qF "Password:"; do
            tries=$((tries + 1))
            [ $tries -lt 250 ] || break
            sleep 0.02
        done
        count=$((count + 1))
        if [ $count -ge 20 ]; then
            fail "no password prompt after the notes"
            history walk
            break
        fi
    done
fi
if [ $failures -eq 0 ]; then
    # The field turns echo off right after its prompt; typing before that
    # would echo, as for any user who types ahead.
    sleep 0.2
    tmux_ send-keys -t walk -l secret
    sleep 0.2
    history walk | grep -qF secret && fail "the typed password shows"
    tmux_ send-keys -t walk Enter
    wait_for walk "Name=Bob Docs=1 Flavour=2"
    history walk | grep -qF secret && fail "the password shows after ENTER"
fi

# --- CTRL-C at the first question -------------------------------------------
if wait_for cancel "Your name:"; then
    tmux_ send-keys -t cancel C-c
    wait_for cancel "[CTRL-C] Aborting installation..."
    status=$(wait_status cancel)
    if [ -z "$status" ]; then
        fail "the installer did not end after CTRL-C"
    elif [ "$status" = 0 ]; then
        fail "the installer exited 0 after CTRL-C"
    fi
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all terminal checks passed"
