# start_xvfb: starts a private Xvfb on a free display, exports DISPLAY and stops the server when
# the calling shell exits (sourced by scripts/test and .ci/sanitize).
start_xvfb() {
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -ac -maxclients 512 \
        3>"$display_file" >/dev/null 2>&1 &
    QUARVEL_XVFB_PID=$!
    trap 'kill "$QUARVEL_XVFB_PID" 2>/dev/null || true' EXIT
    for _ in $(seq 100); do
        [[ -s "$display_file" ]] && break
        sleep 0.05
    done
    if [[ ! -s "$display_file" ]]; then
        echo "Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$display_file")"
    rm -f "$display_file"
}
