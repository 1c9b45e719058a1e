// The mapping worker and its place in the window: the Setup menu's item, the
// setting in Telvoria.ini, the status bar, the directory's view of the
// station, and a bounded end. Routers are recorded ones; no test here talks
// to a real router.
#include "fakerouter.h"
#include "formfixture.h"

#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "network/networksettings.h"
#include "network/portmapping.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace network;

namespace {

// The worker owns its links; these hand its calls to fakes the test keeps.
struct PmpOf : TNatPmpLink {
    std::shared_ptr<FakePmp> F;
    TPmpAnswer PublicAddress() override { return F->PublicAddress(); }
    TPmpAnswer MapTcp(uint16_t a, uint16_t b, uint32_t c) override { return F->MapTcp(a, b, c); }
};
struct UpnpOf : TUpnpLink {
    std::shared_ptr<FakeUpnp> F;
    Found Discover(QString &lan) override { return F->Discover(lan); }
    int ExternalAddress(QString &a) override { return F->ExternalAddress(a); }
    TUpnpEntry Entry(uint16_t p) override { return F->Entry(p); }
    int Add(uint16_t p, const QString &c, uint32_t l) override { return F->Add(p, c, l); }
    int Remove(uint16_t p) override { return F->Remove(p); }
};

TPortMapping::LinkMaker Routers(std::shared_ptr<FakePmp> pmp, std::shared_ptr<FakeUpnp> upnp)
{
    return [=] {
        auto p = std::make_unique<PmpOf>();
        p->F = pmp;
        auto u = std::make_unique<UpnpOf>();
        u->F = upnp;
        return TPortMapping::Links{std::move(p), std::move(u)};
    };
}

// A directory that answers every request with one station row.
struct OneRowDirectory : QTcpServer {
    explicit OneRowDirectory(const QByteArray &row)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this, row] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s, row] {
                    s->readAll();
                    s->write("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + row);
                    s->disconnectFromHost();
                });
            }
        });
    }
};

} // namespace

class TestPortMapping : public QObject {
    Q_OBJECT
private slots:
    void workerMapsAndReleasesAtStop()
    {
        auto pmp = std::make_shared<FakePmp>();
        auto upnp = std::make_shared<FakeUpnp>();
        TReachability shown;
        TPortMapping mapping([&](const TReachability &r) { shown = r; });
        mapping.SetLinkMaker(Routers(pmp, upnp));
        mapping.Start();
        QVERIFY(shown.Text.startsWith("Asking the router"));
        QTRY_COMPARE(mapping.State().Now, TMapState::Phase::Mapped);
        QVERIFY(shown.Text.contains("mapped on the router (NAT-PMP), outside address 81.2.3.4"));
        mapping.Stop(5000);
        QCOMPARE(pmp->Calls.mid(pmp->Calls.size() - 2), QStringList({"map 27222 0 0", "map 27223 0 0"}));
    }

    void endWaitIsBoundedWhenTheRouterIsSlow()
    {
        auto pmp = std::make_shared<FakePmp>();
        pmp->DelayMs = 900;
        auto upnp = std::make_shared<FakeUpnp>();
        auto mapping = std::make_unique<TPortMapping>([](const TReachability &) {});
        mapping->SetLinkMaker(Routers(pmp, upnp));
        mapping->Start();
        QTest::qWait(50);
        QElapsedTimer t;
        t.start();
        mapping->Stop(100);
        mapping.reset();
        QVERIFY2(t.elapsed() < 700, qPrintable(QString::number(t.elapsed())));
        // The worker ends on its own and maps nothing once told to stop.
        QTest::qWait(1100);
        QVERIFY(!pmp->Calls.join(',').contains("3600"));
    }

    void menuItemSettingAndStatusBar()
    {
        FormFixture app;
        QVERIFY(app.Started());
        TSSTVForm *form = app.Form();
        QLabel *label = form->StationStatus->Label(TStationStatus::Topic::Reachability);
        QAction *item = form->PortMapping1;
        QVERIFY(item && item->isCheckable());
        // Appended after the settings item; later additions come after it.
        QCOMPARE(form->Setup1->actions().first(), form->Callsign1);
        QCOMPARE(form->Setup1->actions().value(1), item);
        // The fixture's Telvoria.ini turns mapping off: nothing is asked.
        QVERIFY(!item->isChecked());
        QVERIFY(label->text().startsWith("Port mapping off"));

        auto pmp = std::make_shared<FakePmp>();
        auto upnp = std::make_shared<FakeUpnp>();
        form->PortMapping->SetLinkMaker(Routers(pmp, upnp));
        item->trigger();
        QVERIFY(item->isChecked());
        QVERIFY(ReadPortMapping(app.Folder()));
        QTRY_VERIFY(label->text().contains("outside address 81.2.3.4"));

        // The directory lists this station at an address other than the
        // router's outside one: a second translation, not reachable.
        OneRowDirectory directory("#TEST1;81.5.5.5;Testing;");
        SetupDlg->EditServer->setCurrentText("127.0.0.1");
        SetupDlg->EditPort->setText(QString::number(directory.serverPort()));
        form->ConnectButton->click();
        QTRY_VERIFY(label->text().contains("the directory sees 81.5.5.5 but the router's outside address is 81.2.3.4"));
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::red));

        item->trigger();
        QVERIFY(!item->isChecked());
        QVERIFY(!ReadPortMapping(app.Folder()));
        QVERIFY(label->text().startsWith("Port mapping off: the directory sees 81.5.5.5"));
        QTRY_VERIFY(pmp->Calls.contains("map 27223 0 0"));
    }

    // The window torn down while mapped (no Exit): the mappings are still
    // released, and nothing is shown on a status bar that is gone.
    void windowGoneWhileMapped()
    {
        auto pmp = std::make_shared<FakePmp>();
        auto upnp = std::make_shared<FakeUpnp>();
        {
            FormFixture app;
            QVERIFY(app.Started());
            app.Form()->PortMapping->SetLinkMaker(Routers(pmp, upnp));
            app.Form()->PortMapping1->trigger();
            QTRY_COMPARE(app.Form()->PortMapping->State().Now, TMapState::Phase::Mapped);
        }
        QVERIFY(pmp->Calls.contains("map 27222 0 0"));
        QVERIFY(pmp->Calls.contains("map 27223 0 0"));
    }
};

QTEST_MAIN(TestPortMapping)
#include "test_portmapping.moc"
