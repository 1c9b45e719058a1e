// The arrival sound with Qt Multimedia: the module behind soundmodule.h.
#include "app/soundmodule.h"

#include <QSoundEffect>

namespace {

QObject *Make(const QUrl &source, QObject *parent)
{
    auto *effect = new QSoundEffect(parent);
    effect->setSource(source);
    return effect;
}

void Play(QObject *effect)
{
    if (auto *sound = qobject_cast<QSoundEffect *>(effect))
        sound->play();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const void *TelvoriaModuleEntry()
{
    static const TSoundModule table{TSoundModule::kVersion, Make, Play};
    return &table;
}
