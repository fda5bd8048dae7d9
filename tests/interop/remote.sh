#!/bin/sh
# Files on a web server of others, over HTTP/2 and TLS: every command that reads gets what it gets of the file itself.
# Certificates that nobody vouches for are refused, and credentials come from the user's netrc file alone.
#
# usage: remote.sh FLVHOST SAMPLE
. "$(dirname "$0")/common.sh"
export HOME="$work"

ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=640x360:r=25 -f lavfi -i sine=f=440 -t 30 -c:v libx264 -preset ultrafast \
  -g 25 -pix_fmt yuv420p -c:a aac -f flv "$work/film.flv"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
echo "viewer:$(openssl passwd -apr1 secret)" >"$work/users"
chmod 755 "$work"

start() {
  cat >"$work/nginx.conf" <<EOF
worker_processes 1; pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 256; }
http { log_format seen "\$server_protocol \$status"; access_log $work/access.log seen; root $work;
  server { listen 127.0.0.1:$1 ssl http2; ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;
    location /closed/ { alias $work/; auth_basic closed; auth_basic_user_file $work/users; } } }
EOF
  nginx -c "$work/nginx.conf" 2>"$work/nginx"
}
port=$((20000 + $$ % 10000))
for _ in $(seq 20); do start $port && break || port=$((port + 37)); done
[ -f "$work/nginx.pid" ] || fail "nginx: $(cat "$work/nginx")"
trap 'kill "$(cat "$work/nginx.pid")"; rm -rf "$work"' EXIT
url=https://localhost:$port

# refused ADDRESS WORDS: exit code 2, and the words.
refused() {
  code=0
  said=$("$flvhost" info "$1" 2>&1) || code=$?
  [ $code = 2 ] || fail "$1: exit code $code: $said"
  echo "$said" | grep -q "$2" || fail "$1: no word of \"$2\": $said"
}

refused "$url/film.flv" 'certificate'
[ ! -s "$work/access.log" ] || fail "something was asked of a server that isn't trusted"
export SSL_CERT_FILE="$work/cert.pem"
refused "https://127.0.0.1:$port/film.flv" 'host name'
refused "$url/closed/film.flv" 'answers 401'
refused "https://viewer:secret@localhost:$port/closed/film.flv" 'netrc'
printf 'machine localhost login viewer password secret\n' >"$work/.netrc"
chmod 600 "$work/.netrc"
"$flvhost" info "$url/closed/film.flv" >"$work/told" 2>&1 || fail "netrc: $(cat "$work/told")"

# same COMMAND ARGUMENTS...: the same output for the address and for the file, but for the name and the calls counted.
same() {
  command=$1
  shift
  "$flvhost" "$command" "$work/film.flv" "$@" 2>&1 | sed "s/.*film\.flv/F/; / search /d" >"$work/local" || true
  "$flvhost" "$command" "$url/film.flv" "$@" 2>&1 | sed "s/.*film\.flv/F/; / search /d" >"$work/remote" || true
  [ -s "$work/local" ] || fail "$command: nothing comes"
  diff "$work/local" "$work/remote" || fail "$command: an address gives something else than the file"
}
same check
same segments
same seek 17.3
"$flvhost" report "$url/film.flv" -o "$work/page.html" >/dev/null 2>&1 || fail "report"
grep -q '</html>' "$work/page.html" || fail "report: no page"
"$flvhost" play "$url/film.flv" --from 12 -o "$work/part.flv" 2>/dev/null
"$flvhost" play "$work/film.flv" --from 12 -o - 2>/dev/null >"$work/piped.flv"
packets "$work/part.flv" >"$work/part"
packets "$work/piped.flv" | diff "$work/part" - || fail "play: other frames than the file's"
"$flvhost" follow "$url/film.flv" --until-idle 2s -o - 2>/dev/null >"$work/followed.flv"
packets "$work/film.flv" >"$work/film"
packets "$work/followed.flv" | diff "$work/film" - || fail "follow: other frames than the file's"

! grep -v '^HTTP/2.0 \(206\|401\)$' "$work/access.log" || fail "something else than ranges over HTTP/2"
