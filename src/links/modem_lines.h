#pragma once

// The four lines a serial device drives towards the computer, as last read.
struct ModemLines
{
    // False on a device that has no modem-control lines (a pseudo-terminal,
    // some adapters): the other fields then mean nothing.
    bool present = false;
    bool cts = false; // clear to send
    bool dsr = false; // data set ready
    bool dcd = false; // data carrier detect
    bool ri = false;  // ring indicator

    bool operator==(const ModemLines &other) const
    {
        return present == other.present && cts == other.cts && dsr == other.dsr && dcd == other.dcd
               && ri == other.ri;
    }
    bool operator!=(const ModemLines &other) const { return !(*this == other); }
};
