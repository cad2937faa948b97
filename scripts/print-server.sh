#!/usr/bin/env bash
# The print server the printing tests use: CUPS with a PDF queue.
#   scripts/print-server.sh start   starts cupsd unless one already answers,
#                                   and makes the queue; prints the queue's name
#   scripts/print-server.sh stop    stops the cupsd that `start` started, by
#                                   its process id; a server found running is
#                                   left alone
# The queue prints through cups-pdf, which writes each job's PDF into the job
# owner's ~/PDF.
set -euo pipefail

queue=${DENDRIX_PRINT_QUEUE:-DendrixPDF}
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd
pidfile=${DENDRIX_PRINT_SERVER_PIDFILE:-/tmp/dendrix-cupsd.pid}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

answers() { [ "$(lpstat -r 2>/dev/null)" = "scheduler is running" ]; }

case ${1:-} in
start)
    if ! answers; then
        "${sudo[@]}" mkdir -p /run/cups
        "${sudo[@]}" cupsd -f >/dev/null 2>&1 &
        echo $! >"$pidfile"
        for _ in $(seq 1 100); do
            answers && break
            sleep 0.1
        done
        answers || { echo "print-server: cupsd did not start" >&2; exit 1; }
    fi
    if ! lpstat -p "$queue" >/dev/null 2>&1; then
        "${sudo[@]}" lpadmin -p "$queue" -E -v cups-pdf:/ -P "$ppd"
    fi
    "${sudo[@]}" cupsenable "$queue"
    "${sudo[@]}" cupsaccept "$queue"
    echo "$queue"
    ;;
stop)
    [ -f "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    # The pid is that of sudo when not root; sudo passes the signal on.
    if kill -0 "$pid" 2>/dev/null; then
        "${sudo[@]}" kill "$pid"
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    ;;
*)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
