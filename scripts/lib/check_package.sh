# Checks of the desktop integration and the Debian package, run by scripts/test
# after the test suite. Expects common.sh to be sourced and the build in $1.
check_desktop_files() {
  local build=$1
  desktop-file-validate "$project_root/data/example.orvandel.SerialTerminal.desktop"
  appstreamcli validate --no-net --pedantic --explain \
    "$build/generated/example.orvandel.SerialTerminal.metainfo.xml" >/dev/null ||
    appstreamcli validate --no-net "$build/generated/example.orvandel.SerialTerminal.metainfo.xml"
  echo "desktop entry and metainfo: valid"
}

# Builds the .deb, unpacks it into a temporary folder (nothing is installed on
# this machine) and starts the unpacked program until its window shows.
check_package() {
  local build=$1
  (cd "$build" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$build"/orvandel-terminal_*.deb)
  local unpacked
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' RETURN
  dpkg-deb -x "$deb" "$unpacked"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "package depends on: $depends"
  local needed
  # The Terminal page links libvterm: dpkg-shlibdeps must have found it.
  for needed in libqt5widgets5 libvterm0; do
    if ! grep -q "$needed" <<<"$depends"; then
      echo "package does not depend on $needed" >&2
      return 1
    fi
  done
  for file in usr/bin/OrvandelTerminal \
              usr/share/applications/example.orvandel.SerialTerminal.desktop \
              usr/share/icons/hicolor/scalable/apps/example.orvandel.SerialTerminal.svg \
              usr/share/metainfo/example.orvandel.SerialTerminal.metainfo.xml; do
    [ -e "$unpacked/$file" ] || { echo "package lacks $file" >&2; return 1; }
  done

  # The unpacked program must come up and show its main window; a settings
  # folder of its own keeps the user's real settings out of it.
  mkdir -p "$unpacked/config"
  XDG_CONFIG_HOME="$unpacked/config" QT_QPA_PLATFORM=offscreen \
    "$unpacked/usr/bin/OrvandelTerminal" --no-update-check >"$unpacked/offscreen.log" 2>&1 &
  local pid=$!
  sleep 8
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "unpacked program did not stay up under the offscreen platform:" >&2
    cat "$unpacked/offscreen.log" >&2
    return 1
  fi
  kill "$pid"; wait "$pid" 2>/dev/null || true

  XDG_CONFIG_HOME="$unpacked/config" xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" --no-update-check & pid=$!
    for _ in $(seq 1 60); do
      if xwininfo -root -tree | grep -q "Orvandel Serial Terminal - v0.2.240115"; then
        kill $pid; wait $pid 2>/dev/null; exit 0
      fi
      sleep 0.5
    done
    kill $pid 2>/dev/null; exit 1' _ "$unpacked/usr/bin/OrvandelTerminal" ||
    { echo "unpacked program did not show its window" >&2; return 1; }
  echo "package: unpacked program shows its window"
}
