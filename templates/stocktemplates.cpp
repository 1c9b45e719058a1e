// The templates shipped with the program, written as an operator would
// write them, so they double as examples of the file format.
#include "templates/replytemplate.h"

namespace {
constexpr char kGreeting[] = R"({
  "version": 1,
  "description": "Their callsign, your report and my callsign over the picture",
  "layers": [
    {"type": "rect", "x": 0, "y": 0, "w": 1, "h": 0.2, "colour": "#000080"},
    {"type": "text", "text": "%c", "x": 0.03, "y": 0.02, "height": 0.16,
     "colour": "#FFFF00", "outline": "#000000", "bold": true},
    {"type": "rect", "x": 0, "y": 0.72, "w": 1, "h": 0.28, "colour": "#000080"},
    {"type": "text", "text": "ur %r", "x": 0.03, "y": 0.73, "height": 0.12,
     "colour": "#FFFFFF", "bold": true},
    {"type": "text", "text": "de %m", "x": 0.03, "y": 0.86, "height": 0.12,
     "colour": "#FFFF00", "bold": true}
  ]
}
)";

// No rect layers: three lines centred across the whole width (x 0, w 1) straight over the page,
// each with an outline, and the first also with a shadow.
constexpr char kThanks[] = R"({
  "version": 1,
  "description": "Thanks for the picture, with your report and my callsign",
  "layers": [
    {"type": "text", "text": "Tnx for nice PIC", "x": 0, "y": 0.04, "w": 1, "height": 0.16,
     "colour": "#FFFFFF", "outline": "#000000", "shadow": "#404040", "bold": true, "align": "centre"},
    {"type": "text", "text": "ur %r", "x": 0, "y": 0.64, "w": 1, "height": 0.14,
     "colour": "#FFFF00", "outline": "#000000", "bold": true, "align": "centre"},
    {"type": "text", "text": "de %m", "x": 0, "y": 0.8, "w": 1, "height": 0.14,
     "colour": "#FFFF00", "outline": "#000000", "bold": true, "align": "centre"}
  ]
}
)";

// Layers are drawn in order, so the white rect goes first and the received picture covers all of
// it but a border. That border is 0.01 of the width at each side and 0.013 of the height at top
// and bottom, about 5 pixels each way on a 512x384 page. %g puts the greeting for the answer's UTC
// hour before their callsign.
constexpr char kReceived[] = R"({
  "version": 1,
  "description": "Their picture as an inset, with their callsign, your report, time and my callsign",
  "layers": [
    {"type": "rect", "x": 0.03, "y": 0.2, "w": 0.5, "h": 0.5, "colour": "#FFFFFF"},
    {"type": "received", "x": 0.04, "y": 0.213, "w": 0.48, "h": 0.474},
    {"type": "text", "text": "%g %c", "x": 0.03, "y": 0.03, "height": 0.14,
     "colour": "#FFFF00", "outline": "#000000", "bold": true},
    {"type": "text", "text": "ur pic", "x": 0.56, "y": 0.28, "w": 0.42, "height": 0.1,
     "colour": "#FFFFFF", "outline": "#000000", "bold": true},
    {"type": "text", "text": "ur %r", "x": 0.56, "y": 0.4, "w": 0.42, "height": 0.1,
     "colour": "#FFFFFF", "outline": "#000000", "bold": true},
    {"type": "rect", "x": 0, "y": 0.78, "w": 1, "h": 0.22, "colour": "#000080"},
    {"type": "text", "text": "de %m", "x": 0.03, "y": 0.79, "height": 0.11,
     "colour": "#FFFF00", "bold": true},
    {"type": "text", "text": "%d %t UTC", "x": 0.03, "y": 0.9, "height": 0.08,
     "colour": "#FFFFFF"}
  ]
}
)";
} // namespace

// Builds a new list on each call, pairing each name with a byte copy of its JSON text, in the
// order Greeting, Thanks, Received.
QList<TStockTemplate> StockReplyTemplates()
{
    return {
        {QStringLiteral("Greeting"), QByteArray(kGreeting)},
        {QStringLiteral("Thanks"), QByteArray(kThanks)},
        {QStringLiteral("Received"), QByteArray(kReceived)},
    };
}
